"""The host's offline answers: simulate, probability, best-unit and odds, for the table the player sits at.

Every answer is for one bet option, one table limit (the casino's unless
--max-bet says otherwise) and one wait, and says what a session costs: the
chance of each ending, the expected loss, the expected amount staked and the
house's share of it, the expected rounds, spins and table time, from the
exact odds. Exact figures lead wherever the exact odds answer: the strategy's
own offline functions (option 1, no table limit, 10,000 play-throughs) give
estimates, shown beside them as the strategy's with their standard error.
Where the exact odds are refused, the answer is the strategy's estimate where
it plays the table, else the replay of the shared rules over random spins
(Velmar_Trune_Odds.play_through), and says so.

A chip whose first round cannot be placed (the rule book's replay stops it
before a spin) is never ranked or recommended: it is listed as unable to play,
with the reason in the player's words.

Text goes to `out` in the host's one money format and one percentage format
(formats.py); with --json, `out` gets one JSON object (JSON_VERSION, fields in
docs/host.md, "JSON output") and nothing else.
"""

import contextlib
import copy
import json
import math
import random
import re
import sys
import types

import table_time
from formats import format_time, money, percent
from inputs import whole_cents
from strategy_terms import (DRAWS_RAN_OUT, ENDINGS, GOAL_REACHED, LOSS_LIMIT, OPTION_NUMBERS, OVER_BALANCE,
                            PROGRESSION_END, TABLE_LIMIT)

JSON_VERSION = 2                    # 2: exact figures lead; expected_spins counts the spins waited as well
REPETITIONS = 10000                 # play-throughs of one estimate, as the strategy's own
WHEEL = range(37)                   # a single-zero wheel's numbers
LOSING_NUMBER = 0                   # covered by neither option

# Where an answer comes from.
STRATEGY = "strategy"               # the strategy's own offline functions: option 1, no table limit
EXACT = "exact"                     # the exact odds
REPLAY = "replay"                   # the shared rules replayed over the generator's draws
SOURCES = {STRATEGY: "the strategy's own 10,000-play estimate (option 1, no table limit)",
           EXACT: "the exact computation",
           REPLAY: "the replay of the shared rules over 10,000 random play-throughs"}
STRATEGY_ESTIMATE = "the strategy's 10,000-play estimate (option 1, no table limit)"

# How one play-through ended, by the replay's stop reason.
ENDED = {GOAL_REACHED: "reached the goal", LOSS_LIMIT: "stopped at the loss limit",
         OVER_BALANCE: "stopped: the next stake was larger than the balance",
         PROGRESSION_END: "lost a whole run of the progression", TABLE_LIMIT: "stopped at the table limit"}


def standard_error(chance, n=REPETITIONS):
    return math.sqrt(chance * (1 - chance) / n)


def estimate_text(chance, error):
    return f"{percent(chance)} ± {percent(error)}"


def finite_or_none(value):
    return value if value is not None and math.isfinite(value) else None


# The exact odds' refusals, in the command's words: the module's text without its function's name and
# without its own advice, which names module functions.
MODULE_ADVICE = re.compile(r";\s*choose a smaller goal or loss limit.*$", re.S)
MODULE_NAME = re.compile(r"^\w+\(\)\s*:?\s*")
MODULE_CANNOT = re.compile(r"^cannot solve this case( within its memory)?:\s*")


def refusal_detail(exc):
    """What a refusal of the exact odds (ValueError) says of the case, without the function's name or advice:
    "it would need about 1025 MB, more than 512 MB"."""
    text = MODULE_ADVICE.sub("", " ".join(str(exc).split()))
    return MODULE_CANNOT.sub("", MODULE_NAME.sub("", text))


def refusal_words(exc):
    """A refusal of the exact odds in one line, in the command's words."""
    within = " within their memory" if "within its memory" in str(exc) else ""
    return f"the exact odds cannot be worked out{within}: {refusal_detail(exc)}"


# -------------------------------------------------------------- the table

class Answers:
    """One offline question: the amounts of `args`, its option (or both, side by side), table limit, wait,
    currency and seed, with the strategy module `vt` and the exact-odds module `odds_module`."""

    def __init__(self, args, vt, odds_module, out):
        self.args, self.vt, self.module, self.out = args, vt, odds_module, out
        self.option = OPTION_NUMBERS.get(args.option)       # None: both options, each asked as a side (sides)
        self.max_bet = args.max_bet
        self.currency = args.currency
        self.seed = None

    def case(self, **settings):
        """The same question with `settings` (by argument name) changed: a side of --option both, a row of a
        sweep."""
        args = copy.copy(self.args)
        for name, value in settings.items():
            setattr(args, name, value)
        return Answers(args, self.vt, self.module, self.out)

    def sides(self):
        """The questions to answer: this one, or for both options one per option, in order."""
        if self.option is not None:
            return [self]
        return [self.case(option=name) for name in OPTION_NUMBERS]

    def amounts(self):
        """The exact odds' arguments of this question, as odds() takes them after its base unit."""
        a = self.args
        return a.balance, a.goal, a.max_loss, self.option, self.max_bet

    def draw_seed(self):
        """Seeds the process-wide generator: with --seed, else with a fresh seed, kept to be printed."""
        args = self.args
        self.seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2 ** 32)
        random.seed(self.seed)

    def money(self, value):
        return money(value, self.currency)

    def limit_text(self):
        if self.max_bet is None:
            return "no table limit"
        return f"table limit {self.money(self.max_bet)} (compared with a quarter of each round's stake)"

    def header(self, what, leave_out=()):
        """The answer's first line: `what`, then the table and the amounts but those in `leave_out` (by
        argument name: a sweep's)."""
        a = self.args
        seed = f", seed {self.seed}" if self.seed is not None else ""
        amounts = [("balance", f"balance {self.money(a.balance)}"), ("goal", f"goal {self.money(a.goal)}"),
                   ("max_loss", f"loss limit {self.money(a.max_loss)}"), ("max_bet", self.limit_text())]
        shown = "".join(f", {text}" for name, text in amounts if name not in leave_out)
        return f"{what}: {a.option} at {a.casino} ({self.currency}){shown}, wait {a.wait} spins{seed}"

    def inputs(self, base_unit=True, leave_out=()):
        """The settings answered for, as the JSON gives them, but those in `leave_out` (by argument name)."""
        a = self.args
        fields = dict(casino=a.casino, currency=self.currency, option=self.option or "both", max_bet=self.max_bet,
                      balance=a.balance, goal=a.goal, max_loss=a.max_loss, wait=a.wait)
        if base_unit:
            fields["base_unit"] = a.base_unit
        return {name: value for name, value in fields.items() if name not in leave_out}

    # ---- the rules, from the one rule book

    def play(self, draws, unit, max_bet=...):
        a = self.args
        return self.module.play_through(draws, unit, a.balance, a.goal, a.max_loss, self.option,
                                        self.max_bet if max_bet is ... else max_bet)

    def first_stake(self, unit):
        """The first round's stake of `unit`: what one losing round takes, played far from every limit."""
        far = 10 ** 12         # beyond the first round of any unit a command takes
        played = self.module.play_through([LOSING_NUMBER], unit, far, far, far, self.option, None)
        return round(far - played["balances"][0], 2)

    def cannot_play(self, unit):
        """Why the first round of `unit` cannot be placed at this table, in the player's words, or None: the
        rule book's replay asked to play without a spin stops before the first round or asks for one."""
        a = self.args
        reason = self.play([], unit)["stop_reason"]
        if reason == DRAWS_RAN_OUT:
            return None
        if reason == GOAL_REACHED:
            return f"the goal ({self.money(a.goal)}) is reached before the first round"
        stake = self.first_stake(unit)
        if reason == TABLE_LIMIT:
            return (f"its first round's quarter ({self.money(round(stake / 4, 2))}) is above the table limit "
                    f"({self.money(self.max_bet)})")
        if reason == OVER_BALANCE:
            return f"its first round ({self.money(stake)}) is larger than the balance ({self.money(a.balance)})"
        return f"its first round ({self.money(stake)}) breaks the loss limit ({self.money(a.max_loss)})"

    def replay_once(self, unit, rng=random):
        """One play-through of the shared rules over fresh draws of `rng`: the replay's answer and its draws."""
        draws = []
        while True:
            draws += rng.choices(WHEEL, k=max(64, len(draws)))
            played = self.play(draws, unit)
            if played["stop_reason"] != DRAWS_RAN_OUT:
                return played, draws

    def replay_estimate(self, unit):
        """The chance of the goal over REPETITIONS replayed play-throughs."""
        wins = sum(self.replay_once(unit)[0]["answer"] == "yes" for _ in range(REPETITIONS))
        return wins / REPETITIONS

    # ---- the strategy's own functions, their waiting lines kept off standard output

    def strategy(self, function, *arguments):
        with contextlib.redirect_stdout(sys.stderr):
            return function(*arguments)

    # ---- what a session costs

    def solve(self, unit):
        """The exact odds' answer for `unit` at this table; (None, the reason in the command's words) when
        refused."""
        try:
            return self.module.odds(unit, *self.amounts()), None
        except ValueError as exc:
            return None, refusal_words(exc) + self.advice(unit)

    def cost(self, unit):
        """The exact odds of `unit` at this table with what a session costs; (None, reason) when refused."""
        answer, refused = self.solve(unit)
        return (None, refused) if answer is None else (self.cost_of(answer), None)

    def advice(self, unit):
        """What to change where the exact odds are refused, in the command's words."""
        cents = "" if whole_cents(unit) else ", a base unit of whole cents"
        return f"; choose a smaller goal or loss limit relative to the base unit{cents}"

    def cost_of(self, answer):
        """What a session costs, from an answer of the exact odds."""
        a = self.args
        loss = round(a.balance, 2) - answer["expected_final_balance"]
        staked = answer["expected_staked"]
        spins = finite_or_none(table_time.expected_spins(answer["expected_rounds"],
                                                         answer["expected_progression_starts"], a.wait, a.casino))
        return {**{key: answer[key] for key, _ in ENDINGS}, "expected_loss": loss, "expected_staked": staked,
                "house_share": loss / staked if staked else None,
                "expected_final_balance": answer["expected_final_balance"],
                "expected_rounds": answer["expected_rounds"], "expected_spins": spins,
                "expected_table_seconds": None if spins is None else spins * table_time.SPIN_SECONDS}

    def loss_text(self, cost):
        loss = cost["expected_loss"]
        if loss >= 0:
            return f"expected loss {self.money(loss)}"
        return f"expected result {money(-loss, self.currency, sign=True)}"

    def length_text(self, cost):
        """A session's expected length: rounds, spins and table time."""
        rounds = f"{cost['expected_rounds']:,.2f} rounds"
        if cost["expected_spins"] is None:
            return f"{rounds}, more spins than can be counted"
        return (f"{rounds}, {cost['expected_spins']:,.2f} spins, "
                f"{format_time(round(cost['expected_table_seconds']))} table time")

    def print_cost(self, cost, refused, indent="  "):
        out = self.out
        if cost is None:
            print(f"{indent}what a session costs: not computed exactly ({refused})", file=out)
            return
        endings = ", ".join(f"{label} {percent(cost[key])}" for key, label in ENDINGS)
        print(f"{indent}each ending (exact computation): {endings}", file=out)
        share = "" if cost["house_share"] is None else f", the house's share {percent(cost['house_share'])}"
        print(f"{indent}a session on average: {self.loss_text(cost)}, expected amount staked "
              f"{self.money(cost['expected_staked'])}{share}", file=out)
        print(f"{indent}its expected length: {self.length_text(cost)}", file=out)

    def print_assumption(self, indent="  "):
        """How the spins are counted: the rounds, and the spins the table scan waits."""
        a = self.args
        if a.wait == 0:
            print(f"{indent}(no wait: every spin is a round; {table_time.SPIN_SECONDS:.0f} s a spin)", file=self.out)
            return
        print(f"{indent}(a round is a spin staked on; before the first round and after each win play waits for "
              f"{a.wait} spins in a row outside the strategy's numbers, the table's recent results taken as random "
              f"spins, read as {a.casino}'s scan reads them; {table_time.SPIN_SECONDS:.0f} s a spin)", file=self.out)

    def json(self, command, **fields):
        answer = {"version": JSON_VERSION, "command": command, "seed": self.seed, **fields}
        print(json.dumps(answer), file=self.out)


def cost_fields(cost, refused):
    return {"cost": cost, "cost_refused": refused}


# ------------------------------------------------------------- simulate

def waits_generator(seed):
    """The generator of a simulated session's waits: its own, seeded from the answer's seed."""
    return random.Random(f"waits {seed}")


def simulate(ask):
    """One play-through: option 1 by the strategy's simulator (its draws replayed at the table's limit),
    option 2 by the replay alone; then the spins it waits, from a generator of their own."""
    a = ask.args
    if ask.option == 1:
        draws = []

        def randint(low, high):     # the process-wide generator's draws, kept for the replay
            value = random.randint(low, high)
            draws.append(value)
            return value

        vt = ask.vt
        real = vt.random
        vt.random = types.SimpleNamespace(randint=randint)
        try:
            said = vt.Velmar_Trune_Simulator(a.base_unit, a.balance, a.goal, a.max_loss)
        finally:
            vt.random = real
        unlimited = ask.play(draws, a.base_unit, max_bet=None)
        if (unlimited["answer"], unlimited["draws_used"]) != (said, len(draws)) \
                or unlimited["stop_reason"] == DRAWS_RAN_OUT:
            raise RuntimeError(f"the replay of the {len(draws)} draws gives {unlimited['answer']!r} after "
                               f"{unlimited['draws_used']}, the strategy {said!r}")
        played = ask.play(draws, a.base_unit)
        source = REPLAY if played["stop_reason"] == TABLE_LIMIT else STRATEGY
    else:
        said, source = None, REPLAY
        played, draws = ask.replay_once(a.base_unit)
    rounds = played["rounds"]
    spins = rounds + table_time.drawn_waits(waits_generator(ask.seed), draws[:rounds], a.wait, a.casino)
    cost, refused = ask.cost(a.base_unit)
    unable = ask.cannot_play(a.base_unit)
    if ask.args.json:
        ask.json("simulate", inputs=ask.inputs(), answer=played["answer"], final_balance=played["final_balance"],
                 rounds=rounds, spins=spins, table_seconds=spins * table_time.SPIN_SECONDS,
                 stop_reason=played["stop_reason"], source=source, strategy_answer=said, cannot_play=unable,
                 **cost_fields(cost, refused))
        return
    out = ask.out
    print(ask.header(f"simulate, base unit {ask.money(a.base_unit)}"), file=out)
    final = ask.money(played["final_balance"])
    if unable:
        print(f"one play-through: no round placed, {unable}; final balance {final}", file=out)
    else:
        print(f"one play-through: {ENDED[played['stop_reason']]} after {rounds} rounds, {spins} spins "
              f"({format_time(spins * table_time.SPIN_SECONDS)} table time), final balance {final}", file=out)
    if ask.option == 1 and source == REPLAY:
        print(f"  from {SOURCES[REPLAY]}: the strategy's simulator, which has no table limit, played on and "
              f"answered {said!r}", file=out)
    elif ask.option == 1:
        print(f"  from the strategy's own simulator, which answered {said!r}", file=out)
    else:
        print("  from the replay of the shared rules over random spins", file=out)
    print("  the spins waited are drawn apart from the rounds, from a generator of their own", file=out)
    ask.print_cost(cost, refused)
    ask.print_assumption()


# ---------------------------------------------------------- probability

def probability(ask):
    """The chance of the goal: the exact odds, the strategy's estimate beside them (option 1); where the exact
    odds are refused, the strategy's estimate where it plays the table, else the replay's."""
    a = ask.args
    cost, refused = ask.cost(a.base_unit)
    said = None
    if ask.option == 1:
        said = ask.strategy(ask.vt.Velmar_Trune_Percentage, a.base_unit, a.balance, a.goal, a.max_loss,
                            "player") / 100
    chance, error, source = lead(ask, a.base_unit, cost, said)
    unable = ask.cannot_play(a.base_unit)
    if a.json:
        ask.json("probability", inputs=ask.inputs(), p_goal=chance, standard_error=error, source=source,
                 strategy_p_goal=said, strategy_standard_error=None if said is None else standard_error(said),
                 cannot_play=unable, **cost_fields(cost, refused))
        return
    out = ask.out
    print(ask.header(f"probability, base unit {ask.money(a.base_unit)}"), file=out)
    shown = estimate_text(chance, error) if error is not None else percent(chance)
    print(f"chance of reaching the goal: {shown}, from {SOURCES[source]}", file=out)
    if said is not None and source != STRATEGY:
        print(f"  {STRATEGY_ESTIMATE}: {estimate_text(said, standard_error(said))}", file=out)
    if unable:
        print(f"  no round can be placed with this base unit: {unable}", file=out)
    ask.print_cost(cost, refused)
    ask.print_assumption()


def lead(ask, unit, cost, said):
    """The chance that leads an answer: (chance, standard error or None, source). The exact odds where they
    answer; else the strategy's estimate `said` where it plays the table (no table limit), else the replay's."""
    if cost is not None:
        return cost["p_goal"], None, EXACT
    if said is not None and ask.max_bet is None:
        return said, standard_error(said), STRATEGY
    chance = ask.replay_estimate(unit)
    return chance, standard_error(chance), REPLAY


# ------------------------------------------------------------- best unit

BY = {"chance": "the highest chance of reaching the goal", "loss": "the lowest expected loss per session"}


def best_unit(ask, units, exact):
    """The host's chips ranked by chance of the goal or by expected loss, exact figures first; chips too large
    for the amounts or that cannot place their first round listed apart, never ranked."""
    a = ask.args
    estimates = {}
    pick = None
    if ask.option == 1 and not exact:
        vt = ask.vt
        original = vt.Velmar_Trune_Percentage

        def recording(*arguments):      # the search calls the estimate by name: each chip's is kept
            result = original(*arguments)
            estimates.setdefault(arguments[0], result / 100)
            return result

        vt.Velmar_Trune_Percentage = recording
        try:
            pick = ask.strategy(vt.Velmar_Trune_Optimal_Base_Unit, a.casino, "Table 1", a.currency, a.balance,
                                a.goal, a.max_loss, "player")
        finally:
            vt.Velmar_Trune_Percentage = original
    rows, too_large, unable = [], [], {}
    for unit in units:
        if not (unit <= a.goal and unit <= a.balance and unit <= a.max_loss):
            too_large.append(unit)
            continue
        reason = ask.cannot_play(unit)
        if reason:
            unable[unit] = reason
            continue
        cost, refused = ask.cost(unit)
        said = estimates.get(unit)
        chance, error, source = lead(ask, unit, cost, said)
        rows.append(dict(chip=unit, p_goal=chance, standard_error=error, source=source, strategy_p_goal=said,
                         strategy_standard_error=None if said is None else standard_error(said),
                         cost=cost, cost_refused=refused))
    if a.by == "chance":
        rows.sort(key=lambda row: -row["p_goal"])
    else:
        rows.sort(key=lambda row: math.inf if row["cost"] is None else row["cost"]["expected_loss"])
    for rank, row in enumerate(rows, 1):
        row["rank"] = rank
    pick_unable = None
    if pick is not None:
        pick_unable = unable.get(pick[0]) or ("too large for these amounts" if pick[0] in too_large else None)
    if a.json:
        ask.json("best-unit", inputs=ask.inputs(base_unit=False), by=a.by, best=rows[0]["chip"] if rows else None,
                 strategy_pick=None if pick is None else {
                     "chip": pick[0], "p_goal": pick[1] / 100, "standard_error": standard_error(pick[1] / 100),
                     "cannot_play": pick_unable},
                 ranking=rows, too_large=too_large,
                 cannot_play=[{"chip": unit, "reason": reason} for unit, reason in unable.items()])
        return
    print_ranking(ask, rows, too_large, unable, pick, pick_unable)


def print_ranking(ask, rows, too_large, unable, pick, pick_unable):
    a, out = ask.args, ask.out
    print(ask.header("best-unit"), file=out)
    print(f"best: {BY[a.by]} (ties: the host's order of chips)", file=out)
    estimated = any(row["strategy_p_goal"] is not None for row in rows)
    if rows:
        print(f"  {'rank':>4}  {'chip':>12}  {'chance of goal':>17}  {'source':<8}  {'expected loss':>14}  "
              f"{'amount staked':>15}  {'house':>6}  {'spins':>8}"
              + (f"  {'strategy estimate':>17}" if estimated else ""), file=out)
    for row in rows:
        error = row["standard_error"]
        shown = percent(row["p_goal"]) if error is None else estimate_text(row["p_goal"], error)
        cost = row["cost"]
        if cost is None:
            money_part = f"{'not computed':>14}  {'':>15}  {'':>6}  {'':>8}"
        else:
            share = "" if cost["house_share"] is None else percent(cost["house_share"])
            spins = "" if cost["expected_spins"] is None else f"{cost['expected_spins']:.1f}"
            money_part = (f"{ask.money(cost['expected_loss']):>14}  {ask.money(cost['expected_staked']):>15}  "
                          f"{share:>6}  {spins:>8}")
        said = "" if row["strategy_p_goal"] is None else estimate_text(row["strategy_p_goal"],
                                                                         row["strategy_standard_error"])
        print(f"  {row['rank']:>4}  {ask.money(row['chip']):>12}  {shown:>17}  {row['source']:<8}  {money_part}"
              + (f"  {said:>17}" if estimated else ""), file=out)
    for source in sorted({row["source"] for row in rows}):
        print(f"  {source}: {SOURCES[source]}", file=out)
    if rows:
        print("  spins: expected per session, the rounds and the spins waited", file=out)
    if estimated:
        print(f"  strategy estimate: {STRATEGY_ESTIMATE}, ± its standard error", file=out)
    if too_large:
        print(f"  too large for these amounts: {', '.join(ask.money(u) for u in too_large)}", file=out)
    for unit, reason in unable.items():
        print(f"  cannot play {ask.money(unit)}: {reason}", file=out)
    if pick is not None:
        chance = pick[1] / 100
        where = f"; it cannot play at this table: {pick_unable}" if pick_unable else ""
        print(f"the strategy's own pick, by its 10,000-play estimates (option 1, no table limit): {ask.money(pick[0])} "
              f"({estimate_text(chance, standard_error(chance))}){where}", file=out)
    if rows:
        print(f"best base unit: {ask.money(rows[0]['chip'])} ({BY[a.by]})", file=out)
    else:
        print("no chip can play with these amounts at this table", file=out)
