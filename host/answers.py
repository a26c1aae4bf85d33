"""The host's offline answers: simulate, probability, best-unit and odds, for the table the player sits at.

Every answer is for one bet option and one table limit (the casino's unless
--max-bet says otherwise) and says what a session costs: the chance of each
ending, the expected loss, the expected amount staked and the house's share
of it, from the exact odds. The strategy's own offline functions play option
1 without a table limit; where the option or the limit makes their answer
not the table's, the answer comes from the exact odds or from the replay of
the shared rules (Velmar_Trune_Odds.play_through), and says so.

Text goes to `out` in the host's one money format and one percentage format
(formats.py); with --json, `out` gets one JSON object (JSON_VERSION, fields in
the README's "Offline answers") and nothing else.
"""

import contextlib
import json
import math
import random
import sys
import types

from formats import money, percent
from strategy_terms import DRAWS_RAN_OUT, ENDINGS, OPTION_NUMBERS, TABLE_LIMIT

JSON_VERSION = 1
REPETITIONS = 10000                 # play-throughs of one estimate, as the strategy's own
WHEEL = range(37)                   # a single-zero wheel's numbers

# Where an answer comes from.
STRATEGY = "strategy"               # the strategy's own offline functions: option 1, no table limit
EXACT = "exact"                     # the exact odds
REPLAY = "replay"                   # the shared rules replayed over the generator's draws
SOURCES = {STRATEGY: "the strategy's own offline functions (option 1, no table limit)",
           EXACT: "the exact computation",
           REPLAY: "the replay of the shared rules over random spins"}


def standard_error(chance, n=REPETITIONS):
    return math.sqrt(chance * (1 - chance) / n)


def estimate_text(chance, error):
    return f"{percent(chance)} ± {percent(error)}"


# -------------------------------------------------------------- the table

class Answers:
    """One offline question: the amounts of `args`, its option, table limit, currency and seed, with the
    strategy module `vt` and the exact-odds module `odds_module`."""

    def __init__(self, args, vt, odds_module, out):
        self.args, self.vt, self.module, self.out = args, vt, odds_module, out
        self.option = OPTION_NUMBERS[args.option]
        self.max_bet = args.max_bet
        self.currency = args.currency
        self.seed = None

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
        return f"table limit {self.money(self.max_bet)} (a quarter of the round's stake is compared)"

    def header(self, what):
        a = self.args
        seed = f", seed {self.seed}" if self.seed is not None else ""
        return (f"{what}: {a.option} at {a.casino} ({self.currency}), balance {self.money(a.balance)}, "
                f"goal {self.money(a.goal)}, loss limit {self.money(a.max_loss)}, {self.limit_text()}{seed}")

    def inputs(self, base_unit=True):
        a = self.args
        fields = dict(casino=a.casino, currency=self.currency, option=self.option, max_bet=self.max_bet,
                      balance=a.balance, goal=a.goal, max_loss=a.max_loss)
        if base_unit:
            fields["base_unit"] = a.base_unit
        return fields

    # ---- the rules, from the one rule book

    def play(self, draws, unit, option=None, max_bet=...):
        a = self.args
        return self.module.play_through(draws, unit, a.balance, a.goal, a.max_loss,
                                        self.option if option is None else option,
                                        self.max_bet if max_bet is ... else max_bet)

    def cannot_play(self, unit):
        """Why the table does not take the first stake of `unit` (its quarter above the limit), or None."""
        if self.max_bet is None:
            return None
        first = self.play([], unit)
        if first["stop_reason"] != TABLE_LIMIT:
            return None
        return f"its first stake's quarter is above the table limit {self.money(self.max_bet)}"

    def replay_once(self, unit):
        """One play-through of the shared rules over fresh draws of the process-wide generator."""
        draws = []
        while True:
            draws += random.choices(WHEEL, k=max(64, len(draws)))
            played = self.play(draws, unit)
            if played["stop_reason"] != DRAWS_RAN_OUT:
                return played

    def replay_estimate(self, unit):
        """The chance of the goal over REPETITIONS replayed play-throughs."""
        wins = sum(self.replay_once(unit)["answer"] == "yes" for _ in range(REPETITIONS))
        return wins / REPETITIONS

    # ---- the strategy's own functions, their waiting lines kept off standard output

    def strategy(self, function, *arguments):
        with contextlib.redirect_stdout(sys.stderr):
            return function(*arguments)

    # ---- what a session costs

    def cost(self, unit):
        """The exact odds of `unit` at this table with what a session costs; (None, reason) when refused."""
        a = self.args
        try:
            answer = self.module.odds(unit, a.balance, a.goal, a.max_loss, self.option, self.max_bet)
        except ValueError as exc:
            return None, " ".join(str(exc).split())
        return self.cost_of(answer), None

    def cost_of(self, answer):
        """What a session costs, from an answer of the exact odds."""
        loss = round(self.args.balance, 2) - answer["expected_final_balance"]
        staked = answer["expected_staked"]
        return {**{key: answer[key] for key, _ in ENDINGS}, "expected_loss": loss, "expected_staked": staked,
                "house_share": loss / staked if staked else None,
                "expected_final_balance": answer["expected_final_balance"],
                "expected_spins": answer["expected_spins"]}

    def loss_text(self, cost):
        loss = cost["expected_loss"]
        if loss >= 0:
            return f"expected loss {self.money(loss)}"
        return f"expected result {money(-loss, self.currency, sign=True)}"

    def print_cost(self, cost, refused, indent="  "):
        out = self.out
        if cost is None:
            print(f"{indent}what a session costs: not computed exactly ({refused})", file=out)
            return
        endings = ", ".join(f"{label} {percent(cost[key])}" for key, label in ENDINGS)
        print(f"{indent}each ending (exact computation): {endings}", file=out)
        share = "" if cost["house_share"] is None else f", the house's share {percent(cost['house_share'])}"
        print(f"{indent}a session on average: {self.loss_text(cost)}, expected amount staked "
              f"{self.money(cost['expected_staked'])}{share}, {cost['expected_spins']:.2f} spins", file=out)

    def json(self, command, **fields):
        answer = {"version": JSON_VERSION, "command": command, "seed": self.seed, **fields}
        print(json.dumps(answer), file=self.out)


def cost_fields(cost, refused):
    return {"cost": cost, "cost_refused": refused}


# ------------------------------------------------------------- simulate

def simulate(ask):
    """One play-through: option 1 by the strategy's simulator (its draws replayed at the table's limit),
    option 2 by the replay alone."""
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
        said, played, source = None, ask.replay_once(a.base_unit), REPLAY
    cost, refused = ask.cost(a.base_unit)
    answer = played["answer"]
    if ask.args.json:
        ask.json("simulate", inputs=ask.inputs(), answer=answer, final_balance=played["final_balance"],
                 rounds=played["rounds"], stop_reason=played["stop_reason"], source=source,
                 strategy_answer=said, **cost_fields(cost, refused))
        return
    out = ask.out
    print(ask.header(f"simulate, base unit {ask.money(a.base_unit)}"), file=out)
    print(f"one play-through: {answer or 'none'}, final balance {ask.money(played['final_balance'])} after "
          f"{played['rounds']} spins ({played['stop_reason']})", file=out)
    if source == REPLAY and ask.option == 1:
        print(f"  from {SOURCES[REPLAY]} at the table limit; the strategy's simulator, which has none, "
              f"said {said!r}", file=out)
    else:
        print(f"  from {SOURCES[source]}", file=out)
    ask.print_cost(cost, refused)


# ---------------------------------------------------------- probability

def probability(ask):
    """The chance of the goal: the strategy's estimate for option 1 where the limit does not bind, else
    the exact odds (the replay's estimate where they are refused)."""
    a = ask.args
    cost, refused = ask.cost(a.base_unit)
    said = None
    if ask.option == 1:
        said = ask.strategy(ask.vt.Velmar_Trune_Percentage, a.base_unit, a.balance, a.goal, a.max_loss,
                            "player") / 100
    binds = cost is not None and cost["p_table_limit"] > 0
    if said is not None and not binds and (cost is not None or ask.max_bet is None):
        chance, error, source = said, standard_error(said), STRATEGY
    elif cost is not None:
        chance, error, source = cost["p_goal"], None, EXACT
    else:
        chance = ask.replay_estimate(a.base_unit)
        error, source = standard_error(chance), REPLAY
    if a.json:
        ask.json("probability", inputs=ask.inputs(), p_goal=chance, standard_error=error, source=source,
                 strategy_p_goal=said, **cost_fields(cost, refused))
        return
    out = ask.out
    print(ask.header(f"probability, base unit {ask.money(a.base_unit)}"), file=out)
    shown = estimate_text(chance, error) if error is not None else percent(chance)
    print(f"chance of reaching the goal: {shown}, from {SOURCES[source]}", file=out)
    if said is not None and source != STRATEGY:
        print(f"  the strategy's own estimate, without the table limit: "
              f"{estimate_text(said, standard_error(said))}", file=out)
    ask.print_cost(cost, refused)


# ------------------------------------------------------------- best unit

BY = {"chance": "the highest chance of reaching the goal", "loss": "the lowest expected loss per session"}


def best_unit(ask, units, exact):
    """The host's chips ranked: by chance (the strategy's estimate for option 1 where the limit does not
    bind, else the exact odds) or by expected loss; chips that do not fit or cannot play listed apart."""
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
            pick = ask.strategy(vt.Velmar_Trune_Optimal_Base_Unit, a.casino, a.table, a.currency, a.balance,
                                a.goal, a.max_loss, "player")
        finally:
            vt.Velmar_Trune_Percentage = original
    rows, too_large, unable = [], [], []
    for unit in units:
        if not (unit <= a.goal and unit <= a.balance and unit <= a.max_loss):
            too_large.append(unit)
            continue
        reason = ask.cannot_play(unit)
        if reason:
            unable.append((unit, reason))
            continue
        cost, refused = ask.cost(unit)
        binds = cost is not None and cost["p_table_limit"] > 0
        if unit in estimates and not binds and (cost is not None or ask.max_bet is None):
            chance, error, source = estimates[unit], standard_error(estimates[unit]), STRATEGY
        elif cost is not None:
            chance, error, source = cost["p_goal"], None, EXACT
        else:
            chance = ask.replay_estimate(unit)
            error, source = standard_error(chance), REPLAY
        rows.append(dict(chip=unit, p_goal=chance, standard_error=error, source=source,
                         strategy_p_goal=estimates.get(unit), cost=cost, cost_refused=refused))
    if a.by == "chance":
        rows.sort(key=lambda row: -row["p_goal"])
    else:
        rows.sort(key=lambda row: math.inf if row["cost"] is None else row["cost"]["expected_loss"])
    for rank, row in enumerate(rows, 1):
        row["rank"] = rank
    if a.json:
        ask.json("best-unit", inputs=ask.inputs(base_unit=False), by=a.by, best=rows[0]["chip"] if rows else None,
                 strategy_pick=None if pick is None else {"chip": pick[0], "p_goal": pick[1] / 100},
                 ranking=rows, too_large=too_large,
                 cannot_play=[{"chip": unit, "reason": reason} for unit, reason in unable])
        return
    out = ask.out
    print(ask.header("best-unit"), file=out)
    print(f"best: {BY[a.by]} (ties: the host's order of chips)", file=out)
    if rows:
        print(f"  {'rank':>4}  {'chip':>12}  {'chance of goal':>17}  {'source':<8}  {'expected loss':>14}  "
              f"{'amount staked':>15}  {'house':>6}", file=out)
    for row in rows:
        error = row["standard_error"]
        shown = percent(row["p_goal"]) if error is None else estimate_text(row["p_goal"], error)
        cost = row["cost"]
        if cost is None:
            money_part = f"{'not computed':>14}  {'':>15}  {'':>6}"
        else:
            share = "" if cost["house_share"] is None else percent(cost["house_share"])
            money_part = (f"{ask.money(cost['expected_loss']):>14}  {ask.money(cost['expected_staked']):>15}  "
                          f"{share:>6}")
        print(f"  {row['rank']:>4}  {ask.money(row['chip']):>12}  {shown:>17}  {row['source']:<8}  {money_part}",
              file=out)
    sources = sorted({row["source"] for row in rows})
    for source in sources:
        print(f"  {source}: {SOURCES[source]}", file=out)
    if too_large:
        print(f"  too large for these amounts: {', '.join(ask.money(u) for u in too_large)}", file=out)
    for unit, reason in unable:
        print(f"  cannot play {ask.money(unit)}: {reason}", file=out)
    if pick is not None:
        print(f"the strategy's own pick (no table limit): {ask.money(pick[0])} ({percent(pick[1] / 100)})",
              file=out)
    if rows:
        best = rows[0]
        print(f"best base unit: {ask.money(best['chip'])} ({BY[a.by]})", file=out)
    else:
        print("no chip can play with these amounts at this table", file=out)
