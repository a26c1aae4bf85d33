"""How deep one session dips (`odds --drawdown`): the exact odds' distribution of the session's lowest balance,
made into the figures a player asks for, their lines and their chart panel.

The lowest balance is the least of the starting balance and the balance after each round; the dip is the start
minus it. The chances are of dipping at least a share of the loss limit below the start: a lowest balance at or
below the start less that share, rounded to cents as play rounds every balance. The median and the 90 % point of
the dip are the smallest dips whose cumulative chance reaches 50 and 90 %, as the sessions' points are.
"""

from answers import refusal_detail
from formats import money, percent

SHARES = (10, 25, 50, 100)  # % of the loss limit
DIP_KEYS = tuple(f"p_dip_{share}" for share in SHARES) + ("dip_median", "dip_p90", "expected_dip")
# (key, label, kind, higher_is_better, better, column, drawn) as odds_figures.Figure takes them.
FIGURES = (
    *((f"p_dip_{share}", f"chance of dipping {share} % of the loss limit or more", "chance", False, "lower",
       f"dip {share}%", share == 50) for share in SHARES),
    ("dip_median", "median dip below the start", "money", False, "lower", "median dip", False),
    ("dip_p90", "dip below the start at 90 %", "money", False, "lower", "dip at 90%", False),
    ("expected_dip", "expected dip below the start", "money", False, "lower", "", False),
)
ASSUMES = ("the dip: the starting balance less the lowest balance after any round of the session (not the fall "
           "from a peak); the chances are of reaching at least that share of the loss limit below the start")


def dip_figures(points, start, max_loss):
    """The drawdown's figures from the distribution of the lowest balance (`points`, ascending)."""
    fields = {}
    for share in SHARES:
        threshold = round(start - share / 100 * max_loss, 2)
        fields[f"p_dip_{share}"] = min(sum(p for low, p in points if low <= threshold), 1.0)
    dips = [(round(start - low, 2), p) for low, p in reversed(points)]  # ascending dips
    for key, point in (("dip_median", 0.5), ("dip_p90", 0.9)):
        cumulative = 0.0
        fields[key] = dips[-1][0]
        for dip, p in dips:
            cumulative += p
            if cumulative >= point:
                fields[key] = dip
                break
    fields["expected_dip"] = sum(dip * p for dip, p in dips)
    return fields


def drawdown_fields(ask, solved):
    """The drawdown's fields for one case; where the exact odds refuse it, null figures and the reason in the
    command's words (the rest of the answer stands)."""
    fields = {**dict.fromkeys(DIP_KEYS), "drawdown_refused": None}
    if "odds" not in solved:
        return fields | {"drawdown_refused": "one session's exact odds are not worked out"}
    args = ask.args
    try:
        points = ask.module.drawdown(args.base_unit, *ask.amounts())
    except ValueError as exc:
        return fields | {"drawdown_refused": f"the exact odds cannot work out how deep a session dips: "
                                              f"{refusal_detail(exc)}; choose a smaller goal or loss limit "
                                              f"relative to the base unit"}
    solved["drawdown"] = points
    return fields | dip_figures(points, round(args.balance, 2), round(args.max_loss, 2))


def tell_drawdown(ask, fields, solved):
    out, currency = ask.out, ask.currency
    if fields["drawdown_refused"]:
        print(f"how deep a session dips: not worked out: {fields['drawdown_refused']}", file=out)
        return
    print("how deep one session dips below its start (exact):", file=out)
    max_loss = round(ask.args.max_loss, 2)
    for share in SHARES:
        amount = money(round(share / 100 * max_loss, 2), currency)
        print(f"  chance of dipping {share} % of the loss limit ({amount}) or more: "
              f"{percent(fields[f'p_dip_{share}'])}", file=out)
    print(f"  dip at 50 %, 90 %: {money(fields['dip_median'], currency)}, {money(fields['dip_p90'], currency)} "
          f"(the smallest dips whose cumulative chance reaches each)", file=out)
    print(f"  expected dip: {money(fields['expected_dip'], currency)}", file=out)
    print(f"  ({ASSUMES})", file=out)


def drawdown_panel(args, points, top, panel):
    """The chart's panel of the lowest balance's chances, from `top` down, drawn by `panel` (odds_report's
    panel_svg): its parts and its height."""
    start = round(args.balance, 2)
    marks = [(start, "start", "#2e7d32"), (round(start - round(args.max_loss, 2), 2), "loss limit", "#c62828")]
    return panel(top, "one session: the chance of each lowest balance (how deep it dips)", points, marks,
                 "lowest balance after any round")
