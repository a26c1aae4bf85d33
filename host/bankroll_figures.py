"""How long one bankroll lasts (`odds --bankroll B [--target T] --sessions N`): its figures, its fields and its
words, as one part of an answer (odds_figures.PARTS builds the part from them).

Sessions are played one after another from the bankroll, each sitting down with the balance taken from it and
giving back its final balance, until the bankroll holds less than the balance (run out), reaches the target
(with --target), or N sessions are played: Velmar_Trune_Odds.bankroll works the figures out exactly. Where it
refuses the case, the figures are null and `bankroll_refused` says why in the command's words; the one
session's answer stands.
"""

from answers import refusal_detail
from formats import money, percent

# The part's figures, as odds_figures.Figure takes them: key, label ({n}: the sessions), kind, whether higher
# is better, the better direction in a word, the heading of a sweep's column, drawn on a sweep's chart.
FIGURES = (
    ("p_ruin", "chance of running out of the bankroll within {n} sessions", "chance", False, "lower",
     "run out in {n}", True),
    ("p_target", "chance of reaching the target", "chance", True, "higher", "target"),
    ("expected_sessions", "expected sessions played", "count", True, "more", "sessions played"),
    ("expected_final_bankroll", "expected final bankroll", "money", True, "higher", "final bankroll", True),
    *((f"bankroll_p{point}", f"final bankroll at {point} %", "money", True, "higher", f"{point}% bankroll")
      for point in (5, 50, 95)),
)
KEYS = tuple(figure[0] for figure in FIGURES)
# The module's names for the percentiles, by the fields'.
FROM_MODULE = {"bankroll_p5": "p5", "bankroll_p50": "p50", "bankroll_p95": "p95"}

RULES = ("each session sits down with the balance taken from the bankroll and gives back its final balance; play "
         "stops when the bankroll holds less than the balance, {target}or after {n} sessions; the sessions are "
         "independent, with the same settings, and the bankroll is counted in whole cents")


def wanted(args):
    return getattr(args, "bankroll", None) is not None


def work(ask, solved):
    """The bankroll's fields for `ask` (answers.Answers, one option)."""
    args = ask.args
    fields = {"sessions": args.sessions, "bankroll": args.bankroll, "target": args.target, **dict.fromkeys(KEYS),
              "p_ruin_by_session": None, "bankroll_refused": None}
    if "odds" not in solved:
        return fields | {"bankroll_refused": "one session's exact odds are not worked out"}
    try:
        answer = ask.module.bankroll(args.bankroll, args.sessions, args.base_unit, *ask.amounts(),
                                     target=args.target)
    except ValueError as exc:
        return fields | {"bankroll_refused": f"the exact odds cannot work out the bankroll's sessions: "
                                             f"{refusal_detail(exc)}; choose fewer sessions, a nearer target or a "
                                             f"larger base unit"}
    solved["bankroll"] = answer
    figures = {key: answer[FROM_MODULE.get(key, key)] for key in KEYS}
    if args.target is None:
        figures["p_target"] = None  # no target: nothing to reach
    return fields | figures | {"p_ruin_by_session": answer["p_ruin_by_session"]}


def heading(ask):
    """The part's first line: the bankroll, the sessions, the target."""
    args = ask.args
    target = f", stopping at a target of {ask.money(args.target)}" if args.target is not None else ""
    return f"a bankroll of {ask.money(args.bankroll)}, at most {args.sessions} sessions{target}"


def tell(ask, fields, solved):
    """The plain answer's lines for the bankroll."""
    args, out, currency = ask.args, ask.out, ask.currency
    if fields["bankroll_refused"]:
        print(f"{heading(ask)}: not worked out: {fields['bankroll_refused']}", file=out)
        return
    print(f"{heading(ask)}:", file=out)
    n = args.sessions
    print(f"  chance of running out of the bankroll within {n} sessions: {percent(fields['p_ruin'])}", file=out)
    if args.target is not None:
        print(f"  chance of reaching the target: {percent(fields['p_target'])}", file=out)
    print(f"  expected sessions played: {fields['expected_sessions']:,.2f}", file=out)
    print(f"  expected final bankroll: {money(fields['expected_final_bankroll'], currency)}", file=out)
    points = ", ".join(money(fields[key], currency) for key in ("bankroll_p5", "bankroll_p50", "bankroll_p95"))
    print(f"  final bankroll at 5%, 50%, 95%: {points} (the smallest bankrolls whose cumulative chance reaches "
          f"each)", file=out)
    print(f"  ({rules(args)})", file=out)


def rules(args):
    """How the bankroll's sessions are played, in a player's words."""
    target = "when it reaches the target, " if args.target is not None else ""
    return RULES.format(target=target, n=args.sessions)
