"""Simulated host: every option of its commands, each defined once.

An option here is a function that adds its one flag to a command's parser,
with the flag's one type, default and help; the command table
(command_table.py) says which options each command takes, in the order its
help lists them. Amounts, seeds, waits and ports go through the host's input
rules (inputs.py), so a value is judged alike by every command that takes it.
"""

import argparse
import functools
import math
from dataclasses import dataclass
from pathlib import Path

import inputs
import Rotamat
from built_modules import release
from messages import PROG, UsageError
from session_report import check_address
from strategy_terms import BOTH_OPTIONS, LIMIT_COMPARED


# ------------------------------------------------------------ argument types

def argument(rule):
    """One of the host's input rules (inputs.py) as an argparse type."""
    @functools.wraps(rule)
    def convert(text):
        try:
            return rule(text)
        except inputs.Refused as exc:
            raise argparse.ArgumentTypeError(str(exc)) from None
    return convert


amount = argument(inputs.amount)
positive_amount = argument(inputs.positive_amount)
spin_count = argument(inputs.wait)
seed_value = argument(inputs.seed)
port_number = argument(inputs.port)
spin_numbers = argument(inputs.spin_list)
session_count = argument(inputs.whole_number(1, 1000))


def bet_option(text, both=False):
    """--option: "option 1" or "option 2"; with `both`, for a command that answers for the two side by side,
    also BOTH_OPTIONS."""
    key = text.strip().lower()
    if key in ("1", "option 1", "option1", "straight", "straight up"):
        return "option 1"
    if key in ("2", "option 2", "option2", "split", "splits"):
        return "option 2"
    if both and key == "both":
        return BOTH_OPTIONS
    also = ", both for the two side by side" if both else ""
    raise argparse.ArgumentTypeError(f"unknown option {text!r} (use 1 for straight-up bets, 2 for splits{also})")


def casino_name(text):
    if text not in Rotamat.CASINOS:
        raise argparse.ArgumentTypeError(f"unknown casino {text!r} (known: {', '.join(Rotamat.CASINOS)})")
    return text


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more seconds: {text}")
    return value


def address(text):
    try:
        return check_address(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


def folder(text):
    """A folder named on the command line, relative to the caller's working folder."""
    return Path(text).expanduser().absolute()


def table_limit(text):
    """--max-bet: an amount, or "none" for no table limit."""
    return None if text.strip().lower() == "none" else positive_amount(text)


class Given(argparse.Action):
    """Stores a flag's value as argparse does by default, and notes the flag among those given (`flags_given`,
    by destination), so that a sweep of a setting given as well can be refused."""

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest, values)
        namespace.flags_given = {*getattr(namespace, "flags_given", ()), self.dest}


CASINO_LIMIT = object()     # --max-bet left out: the casino's own limit (see `settle_table_limit`)


def settle_table_limit(args):
    """The table limit a command plays or answers for: --max-bet as given (an amount, or None for no
    limit), else the casino's own."""
    if getattr(args, "max_bet", None) is CASINO_LIMIT:
        args.max_bet = Rotamat.CASINOS[args.casino].limits[1]


# --------------------------------------------------------------- the options

def version(parser):
    parser.add_argument("--version", action="version", version=f"{PROG} (Velmar Trune) {release()}")


def data_dir(parser):
    parser.add_argument("--data-dir", type=folder, metavar="DIR",
                        help="the host's application-data folder; records go under DIR/Quorvane_Roulette "
                             "(default: $APPDATA, else $XDG_DATA_HOME or ~/.local/share)")


# ---- the table

def casino(parser):
    parser.add_argument("--casino", type=casino_name, default=Rotamat.DEFAULT_CASINO,
                        help=f"the casino: {', '.join(Rotamat.CASINOS)} (default {Rotamat.DEFAULT_CASINO})")


def table(parser):
    parser.add_argument("--table", default="Table 1", help="the table's name (default 'Table 1')")


def currency(parser):
    parser.add_argument("--currency", default="USD", help="the account's currency (default USD)")


LIMIT_RULE = f"the table limit, compared with {LIMIT_COMPARED}"


def max_bet(parser):
    parser.add_argument("--max-bet", type=table_limit, default=CASINO_LIMIT, metavar="AMOUNT", action=Given,
                        help=f"{LIMIT_RULE}; none: no limit (default: the casino's limit)")


# ---- the amounts and the bets

def base_unit(parser):
    parser.add_argument("--base-unit", type=positive_amount, default=1, metavar="AMOUNT", action=Given,
                        help="stake of one position at the start of the progression (default 1)")


def balance(parser):
    parser.add_argument("--balance", type=positive_amount, default=1000, metavar="AMOUNT", action=Given,
                        help="starting balance (default 1000)")


def goal(parser):
    parser.add_argument("--goal", type=amount, default=100, metavar="AMOUNT", action=Given,
                        help="profit at which play stops (default 100)")


def max_loss(parser):
    parser.add_argument("--max-loss", type=amount, default=500, metavar="AMOUNT", action=Given,
                        help="loss below the starting balance that play must not cross (default 500); "
                             "above the balance, play stops when a stake is larger than the balance")


def option(parser, both=False):
    """--option; with `both`, for a command that answers for the two options side by side as well."""
    side_by_side = "; both: the two side by side, saying which is ahead on each figure" if both else ""
    parser.add_argument("--option", type=functools.partial(bet_option, both=both), default="option 1",
                        help=f"1: eight straight-up bets, 2: four splits{side_by_side} (default 1)")


def option_or_both(parser):
    option(parser, both=True)


def wait(parser):
    parser.add_argument("--wait", type=spin_count, default=2, metavar="SPINS",
                        help="spins in a row outside the strategy's numbers that play waits for before its first "
                             "round and after each win (default 2); the offline answers count them in a session's "
                             "spins and table time")


def seed(parser):
    parser.add_argument("--seed", type=seed_value,
                        help="seed of the table's wheel, or of an offline answer's random draws (default: a "
                             "fresh one, printed)")


# ---- live play

def pace(parser):
    parser.add_argument("--pace", type=seconds, default=0.25, metavar="SECONDS",
                        help="wall-clock seconds per spin; 0 runs on virtual time at once (default 0.25)")


def light(parser):
    parser.add_argument("--light", type=seconds, default=0.0, metavar="SECONDS",
                        help="table seconds the table stays dimmed at the start (default 0)")


def closes_early(parser):
    parser.add_argument("--closes-early", type=spin_numbers, default=(), metavar="SPINS",
                        help="spins (e.g. 3,5 or all) whose betting closes before a chip is placed: the table "
                             "refuses the chips (default none)")


def to(parser):
    parser.add_argument("--to", dest="to_addr", type=address, default="player@example.com", metavar="ADDRESS",
                        help="where the report goes (default player@example.com)")


def stats(parser):
    parser.add_argument("--stats", choices=("auto", "window", "svg", "off"), default="auto",
                        help="statistics window: auto (a window when a display answers, else an SVG), "
                             "window, svg, off (default auto)")


def linger(parser):
    parser.add_argument("--linger", type=seconds, default=5.0, metavar="SECONDS",
                        help="seconds the finished window stays open (default 5)")


def quiet(parser):
    parser.add_argument("--quiet", action="store_true", help="no line per spin")


# ---- the front end

def port(parser):
    parser.add_argument("--port", type=port_number, default=0,
                        help="port on 127.0.0.1, 0 to 65535 (default 0: any free one)")


def timeout(parser):
    parser.add_argument("--timeout", type=seconds, default=0, metavar="SECONDS",
                        help="give up when no save is accepted in this time (default 0: wait)")


# ---- the offline answers

def json(parser):
    parser.add_argument("--json", action="store_true",
                        help="print only the answer, as one JSON object (its fields: docs/host.md, 'JSON output')")


def exact(parser):
    parser.add_argument("--exact", action="store_true",
                        help="rank every chip by its exact odds only (no simulation, no strategy pick)")


def by(parser):
    parser.add_argument("--by", choices=("chance", "loss"), default="chance",
                        help="best is the highest chance of reaching the goal (chance, the default) or the "
                             "lowest expected loss per session (loss)")


def sessions(parser):
    parser.add_argument("--sessions", type=session_count, metavar="N",
                        help="also the total result of N independent sessions (1 to 1000): the chance of being "
                             "behind, the expected result and the 5, 50 and 95 %% points")


def bankroll(parser):
    parser.add_argument("--bankroll", type=amount, metavar="AMOUNT",
                        help="how long this bankroll lasts over --sessions N sessions played one after another, "
                             "each taking the balance from it and giving back its final balance, until it holds "
                             "less than the balance: the chance of running out, the sessions played, the final "
                             "bankroll (in place of the N independent sessions' total)")


def target(parser):
    parser.add_argument("--target", type=amount, metavar="AMOUNT",
                        help="with --bankroll: play also stops once the bankroll reaches this amount")


def settle_bankroll(args):
    """--bankroll with the sessions it plays, --target with a bankroll; a UsageError in argparse's words
    otherwise."""
    where = f"{PROG} {args.command}"
    if getattr(args, "bankroll", None) is not None and not args.sessions:
        raise UsageError("argument --bankroll: needs --sessions N, the most sessions played from it", where)
    if getattr(args, "target", None) is not None and args.bankroll is None:
        raise UsageError("argument --target: not allowed without argument --bankroll", where)


def drawdown(parser):
    parser.add_argument("--drawdown", action="store_true",
                        help="also how deep one session dips below its start: the chance of dipping 10, 25, 50 and "
                             "100 %% of the loss limit or more, and the median and 90 %% dip")


def sweep(parser):
    *names, last = SWEEPABLE
    parser.add_argument("--sweep", type=sweep_values, action="append", metavar="NAME=V1,V2,...",
                        help=f"the figures for each value of one setting, a row each, or of two, a row for each pair "
                             f"(a grid): NAME is {', '.join(names)} or {last}, each value as its option takes it (e.g. "
                             f"goal=50,100,200 or max-bet=20,none); not with that option given as well")


def chart(parser):
    parser.add_argument("--chart", type=Path, metavar="FILE",
                        help="draw the endings (with --sessions, also the distributions of one session's final "
                             "balance and of the N sessions' total) as SVG into FILE; with --sweep, each figure "
                             "against the values swept (one sweep) or as a shaded grid (two)")


# ---- sweeps

# The settings --sweep varies: the name it takes for each, and the setting's own option.
SWEEPABLE = {"base-unit": base_unit, "goal": goal, "max-loss": max_loss, "max-bet": max_bet, "balance": balance}
MOST_SWEEPS = 2


@dataclass(frozen=True)
class Sweep:
    """One --sweep: the setting (its flag without the dashes), where the parsed arguments keep it, its values."""
    name: str
    dest: str
    values: tuple


def definition(add):
    """What the option function `add` gives its one flag: (the flag, its keywords), read without a parser."""
    seen = []

    class Reader:
        def add_argument(self, *flags, **keywords):
            seen.append((flags[0], keywords))

    add(Reader())
    (flag, keywords), = seen
    return flag, keywords


def sweep_values(text):
    """--sweep NAME=V1,V2,...: the setting and its values, each read by the type of the setting's own option."""
    name, equals, values = text.partition("=")
    name = name.strip()
    if name not in SWEEPABLE:
        raise argparse.ArgumentTypeError(f"cannot sweep {name!r} (settings to sweep: {', '.join(SWEEPABLE)})")
    if not equals or not values.strip():
        raise argparse.ArgumentTypeError(f"no values for {name}: give {name}=V1,V2,...")
    flag, keywords = definition(SWEEPABLE[name])
    parsed = []
    for part in values.split(","):
        try:
            value = keywords["type"](part)
        except argparse.ArgumentTypeError as exc:
            raise argparse.ArgumentTypeError(f"{name}: {exc}") from None
        if value in parsed:
            raise argparse.ArgumentTypeError(f"{name}: {part.strip()} is given twice")
        parsed.append(value)
    return Sweep(name, flag.removeprefix("--").replace("-", "_"), tuple(parsed))


def settle_sweeps(args):
    """The sweeps of a command that takes them: at most MOST_SWEEPS, each of its own setting, none of a setting
    whose option is given as well; a UsageError in argparse's words otherwise."""
    sweeps = getattr(args, "sweep", None) or []
    where = f"{PROG} {args.command}"
    for i, swept in enumerate(sweeps):
        if swept.dest in getattr(args, "flags_given", ()):
            raise UsageError(f"argument --sweep: not allowed with argument --{swept.name}", where)
        if any(other.name == swept.name for other in sweeps[:i]):
            raise UsageError(f"argument --sweep: {swept.name} is swept twice", where)
    if len(sweeps) > MOST_SWEEPS:
        raise UsageError(f"argument --sweep: at most {MOST_SWEEPS} sweeps (one gives a row per value, two a grid)",
                         where)
