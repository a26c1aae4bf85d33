"""The exact odds' figures of one table's settings, part by part, and which of two options is ahead on each.

A part is what one question put to the exact odds adds to an answer: one
session (its endings, what it costs, its length) and, with --sessions, the
total of N independent sessions. Each part names its figures, each with the
direction in which it is better for a player, and works out its fields for
one case (an answers.Answers): the figures, and where the exact odds refuse
the case, null figures with the reason in the command's words. The plain
`odds` answer, each side of `--option both` and each row of a sweep are the
same parts' fields, so they agree by construction; another question of the
exact odds (a bankroll played session after session) is one more entry of
PARTS, and every answer, row, comparison and chart then carries it.
"""

import math
from dataclasses import dataclass
from typing import Callable

import bankroll_figures
from answers import refusal_detail
from drawdown_figures import FIGURES as DIP_FIGURES
from drawdown_figures import drawdown_fields, tell_drawdown
from formats import format_time, money, percent
from strategy_terms import ENDINGS

# How a figure is written.
CHANCE, MONEY, RESULT, COUNT, TIME = "chance", "money", "result", "count", "time"


@dataclass(frozen=True)
class Figure:
    key: str            # its field in the JSON
    label: str          # in the player's words; {n} is the number of sessions
    kind: str           # how it is written: CHANCE, MONEY, RESULT (money with its sign), COUNT or TIME
    higher_is_better: bool
    better: str         # the better direction in a word: "higher", "lower", "more", "fewer", "shorter"
    column: str = ""    # its heading in a sweep's table (left out of the table when empty); {n} as in label
    drawn: bool = False     # drawn on a sweep's chart

    def text(self, value, currency=None):
        if value is None:
            return ""
        if self.kind == CHANCE:
            return percent(value)
        if self.kind in (MONEY, RESULT):
            return money(value, currency, sign=self.kind == RESULT)
        if self.kind == TIME:
            return format_time(round(value))
        return f"{value:,.2f}"


@dataclass(frozen=True)
class Part:
    name: str
    wanted: Callable    # (args) -> whether an answer carries this part
    figures: tuple      # its Figures, in the order the answer gives them
    work: Callable      # (ask, solved) -> its fields; keeps what the exact odds gave in `solved` (a dict), by name
    tell: Callable      # (ask, fields, solved) -> prints the part of a plain answer for one option


# ------------------------------------------------------------- one session

ENDING_WORDS = {"p_goal": "chance of reaching the goal", "p_loss_limit": "chance of stopping at the loss limit",
                "p_progression_end": "chance of losing a whole run of the progression",
                "p_table_limit": "chance of stopping at the table limit"}
SESSION = (
    Figure("p_goal", ENDING_WORDS["p_goal"], CHANCE, True, "higher", "chance of goal", True),
    *(Figure(key, ENDING_WORDS[key], CHANCE, False, "lower") for key, _ in ENDINGS[1:]),
    Figure("expected_loss", "expected loss per session", MONEY, False, "lower", "expected loss", True),
    Figure("expected_staked", "expected amount staked", MONEY, False, "lower", "amount staked", True),
    Figure("house_share", "the house's share of the stakes", CHANCE, False, "lower"),
    Figure("expected_final_balance", "expected final balance", MONEY, True, "higher"),
    Figure("expected_rounds", "expected rounds", COUNT, False, "fewer", "rounds"),
    Figure("expected_spins", "expected spins", COUNT, False, "fewer", "spins", True),
    Figure("expected_table_seconds", "expected table time", TIME, False, "shorter", "table time"),
)
COST_KEYS = tuple(figure.key for figure in SESSION)


def one_session(ask, solved):
    """One session's fields: what it costs, how often the progression starts, why its first round cannot be
    placed (or None), why the exact odds refuse it (or None)."""
    unit = ask.args.base_unit
    answer, refused = ask.solve(unit)
    fields = dict.fromkeys(COST_KEYS) | {"expected_progression_starts": None}
    if answer is not None:
        solved["odds"] = answer
        fields = {**ask.cost_of(answer), "expected_progression_starts": answer["expected_progression_starts"]}
    return {**fields, "cannot_play": ask.cannot_play(unit), "cost_refused": refused}


def tell_one_session(ask, fields, solved):
    """The plain answer's lines for one session: the endings, the cost, the length, how spins are counted."""
    print(ask.header(f"exact odds, base unit {ask.money(ask.args.base_unit)}"), file=ask.out)
    if fields["cannot_play"]:
        print(f"  no round can be placed with this base unit: {fields['cannot_play']}", file=ask.out)
    ask.print_cost({key: fields[key] for key in COST_KEYS}, None)
    ask.print_assumption()


# ------------------------------------------------- N independent sessions

SESSION_KEYS = ("p_behind", "expected_result", "p5", "p50", "p95")
INDEPENDENT = ("independent sessions: each starts again from the same balance with the same settings, every spin "
               "is a fresh draw of the wheel, and nothing carries over from one session to the next (winnings are "
               "not added to the stakes, play does not stop after a good or a bad run)")
SESSIONS = (
    Figure("p_behind", "chance of being behind after {n} sessions", CHANCE, False, "lower", "behind after {n}",
           True),
    Figure("expected_result", "expected result of {n} sessions", RESULT, True, "higher", "result of {n}", True),
    *(Figure(key, f"total result of {{n}} sessions at {point} %", RESULT, True, "higher", f"{point}% of {{n}}")
      for key, point in (("p5", 5), ("p50", 50), ("p95", 95))),
)


def many_sessions(ask, solved):
    """The total of args.sessions independent sessions; where it is refused, the reason and the most sessions
    that fit (sessions_refusal)."""
    count = ask.args.sessions
    fields = {"sessions": count, **dict.fromkeys(SESSION_KEYS), "sessions_refused": None, "sessions_fit": None}
    if "odds" not in solved:
        return fields | {"sessions_refused": "one session's exact odds are not worked out"}
    amounts = (ask.args.base_unit, *ask.amounts())
    try:
        many = ask.module.sessions(count, *amounts)
    except ValueError as exc:
        refused, fit = sessions_refusal(ask.module, amounts, count, exc)
        return fields | {"sessions_refused": refused, "sessions_fit": fit}
    solved["sessions"] = many
    return fields | {key: many[key] for key in SESSION_KEYS}


def tell_many_sessions(ask, fields, solved):
    n, out = ask.args.sessions, ask.out
    if fields["sessions_refused"]:
        print(f"{n} independent sessions: not worked out: {fields['sessions_refused']}", file=out)
        return
    print(f"{n} {INDEPENDENT}", file=out)
    print(f"  chance of being behind after {n}: {percent(fields['p_behind'])}", file=out)
    print(f"  expected result of {n}: {money(fields['expected_result'], ask.currency, sign=True)}", file=out)
    points = ", ".join(money(fields[key], ask.currency, sign=True) for key in ("p5", "p50", "p95"))
    print(f"  total result at 5%, 50%, 95%: {points} (the smallest totals whose cumulative chance reaches each)",
          file=out)


def sessions_refusal(module, amounts, count, exc):
    """Why the total of `count` sessions is refused, in the command's words, and the most sessions whose
    total fits, as the exact odds judge it (None when the refusal is not of the total's size, 0 when not even
    one session's fits)."""
    detail = refusal_detail(exc)
    if "within its memory" not in str(exc):
        return f"the exact odds cannot work out the total: {detail}", None
    fit = module.sessions_that_fit(count - 1, *amounts) if count > 1 else 0
    if fit < 1:
        return (f"the exact odds cannot work out one session's final balances within their memory ({detail}): "
                f"choose a smaller goal or loss limit relative to the base unit"), 0
    return (f"their total does not fit in the exact odds' memory ({detail}); at most {fit} sessions fit "
            f"(--sessions {fit})"), fit


def sessions_note(args):
    """How the answer's sessions are played, in a player's words: one after another from a bankroll, or
    independent."""
    return bankroll_figures.rules(args) if bankroll_figures.wanted(args) else f"{args.sessions} {INDEPENDENT}"


# ------------------------------------------------------------- the parts

ONE_SESSION = Part("one session", lambda args: True, SESSION, one_session, tell_one_session)
MANY_SESSIONS = Part("sessions", lambda args: bool(getattr(args, "sessions", None)) and not bankroll_figures.wanted(args),
                     SESSIONS, many_sessions, tell_many_sessions)
BANKROLL = Part("bankroll", bankroll_figures.wanted, tuple(Figure(*spec) for spec in bankroll_figures.FIGURES),
                bankroll_figures.work, bankroll_figures.tell)
DRAWDOWN = Part("drawdown", lambda args: bool(getattr(args, "drawdown", False)),
                tuple(Figure(*figure) for figure in DIP_FIGURES), drawdown_fields, tell_drawdown)
PARTS = (ONE_SESSION, MANY_SESSIONS, BANKROLL, DRAWDOWN)


def parts_of(args):
    """The parts an answer to `args` carries, in order."""
    return [part for part in PARTS if part.wanted(args)]


def figures_of(args):
    """Every figure an answer to `args` carries, in order."""
    return [figure for part in parts_of(args) for figure in part.figures]


def fields_of(ask, solved=None, progress=None):
    """Every field of the answer to `ask` (one option), part by part; `progress` is called after each part."""
    solved = {} if solved is None else solved
    fields = {}
    for part in parts_of(ask.args):
        fields.update(part.work(ask, solved))
        if progress is not None:
            progress()
    return fields


def playable(fields):
    """`fields` as a row of many cases gives them: where the first round cannot be placed, the figures are
    null (the reason stays), so that nothing unplayable is ranked."""
    if not fields["cannot_play"]:
        return fields
    return fields | {figure.key: None for part in PARTS for figure in part.figures if figure.key in fields}


# -------------------------------------------------------- option against option

def even(a, b):
    """Two figures that agree within the rounding of the exact odds."""
    return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)


def ahead(figures, sides):
    """Which option is ahead on each figure: {key: 1 or 2, or None where the two are even or one side has no
    figure (it cannot play its first round, or the exact odds refuse it)}. `sides` maps each option number to
    its fields."""
    if any(fields["cannot_play"] for fields in sides.values()):
        return {figure.key: None for figure in figures}
    result = {}
    for figure in figures:
        (first, a), (second, b) = ((number, fields[figure.key]) for number, fields in sides.items())
        if a is None or b is None or even(a, b):
            result[figure.key] = None
        else:
            result[figure.key] = first if (a > b) == figure.higher_is_better else second
    return result
