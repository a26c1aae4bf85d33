"""Simulated host: Velmar Trune's main job on a simulated roulette table, from the command line.

This is the stand-in host the project uses for development, demos and tests;
a real roulette-automation host brings its own table, window and records.

    dev/run [play] [options]   a live session on the simulated table (the default)
    dev/run simulate ...       one simulated play-through
    dev/run probability ...    the chance of reaching the goal, over 10000 play-throughs
    dev/run best-unit ...      the chips ranked, the best chance (or --by loss) first
    dev/run odds ...           the exact odds of each ending, the expected loss and spins

The four offline commands answer for the table the player sits at (answers.py):
the casino's limit unless --max-bet says otherwise, either option, with what a
session costs; --json prints one JSON object.
    dev/run frontend ...       the front end: pick the strategy in the page, then play

Results go to standard output; the host's own messages (progress, where the
files went, errors) to standard error, through `logging`. Usage errors end
with "see 'dev/run COMMAND --help'" and exit with status 2; a run that cannot
be done exits with 1.

A command is one entry of COMMANDS, made with `add_command`: its name, its
help, a function that adds its options to its parser, and the function that
runs it with the parsed arguments.
"""

import argparse
import contextlib
import functools
import hmac
import importlib
import json
import logging
import math
import os
import random
import secrets
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import tomllib
import types
from dataclasses import dataclass
from datetime import datetime
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable

import answers
import file_writes
import inputs
import Live_Graph
import odds_report
import Rotamat
import records
from records import money

HOST_DIR = Path(__file__).resolve().parent
ROOT = HOST_DIR.parent
PROG = "dev/run"
STRATEGY_NAME = "Velmar Trune"
VERSION = 1                     # the host's version, handed to the strategy's host calls
USERNAME = "player"
SETTINGS_FILE = "form_data.txt"
LOCK_FILE = "frontend.lock"
OPTION_NUMBERS = answers.OPTION_NUMBERS              # the bet options, as the replay numbers them
OPTION_LABELS = {"option 1": "Straight Up", "option 2": "Splits"}   # as the page's option panel names them
PROGRESSION_END = "progression ran out"             # the replay's stop reasons the host acts on
DRAWS_RAN_OUT = "draws ran out"
LOSS_LIMIT = "loss limit"
TABLE_LIMIT = "table limit"
LOSING_NUMBER = 0                                   # covered by neither option
INTERRUPTED = "Interrupted"     # the outcome of a session stopped from outside

log = logging.getLogger("velmar_host")


class UsageError(Exception):
    """Bad input on the command line: one line, exit status 2."""

    def __init__(self, message, where=None):
        super().__init__(message)
        self.where = where      # the command whose help to point at, e.g. "dev/run play"


class Failure(Exception):
    """The run could not be done: one line, exit status 1."""


def build_dir():
    return Path(os.environ.get("VELMAR_BUILD_DIR") or ROOT / "build")


def release():
    with open(ROOT / "pyproject.toml", "rb") as handle:
        return tomllib.load(handle)["project"]["version"]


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


def bet_option(text):
    key = text.strip().lower()
    if key in ("1", "option 1", "option1", "straight", "straight up"):
        return "option 1"
    if key in ("2", "option 2", "option2", "split", "splits"):
        return "option 2"
    raise argparse.ArgumentTypeError(f"unknown option {text!r} (use 1 for straight-up bets, 2 for splits)")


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
        return records.check_address(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


def folder(text):
    """A folder named on the command line, relative to the caller's working folder."""
    return Path(text).expanduser().absolute()


# ---------------------------------------------------------- command registry

class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message, self.prog)


@dataclass(frozen=True)
class Command:
    name: str
    help: str
    arguments: Callable     # (parser) -> None: adds the command's options
    run: Callable           # (args, out) -> exit status or None


COMMANDS = {}
DEFAULT_COMMAND = "play"


def add_command(name, help, arguments):
    """Registers the decorated function as the command `name`."""
    def register(run):
        COMMANDS[name] = Command(name, help, arguments, run)
        return run
    return register


def make_parser():
    parser = Parser(prog=PROG, description="Velmar Trune on a simulated roulette table.",
                    epilog=f"Without a command, '{DEFAULT_COMMAND}' runs with the options given "
                           f"('{PROG} COMMAND --help' tells a command's options).")
    parser.add_argument("--version", action="version", version=f"{PROG} (Velmar Trune) {release()}")
    common = Parser(add_help=False)
    common.add_argument("--data-dir", type=folder, metavar="DIR",
                        help="the host's application-data folder; records go under DIR/Quorvane_Roulette "
                             "(default: $APPDATA, else $XDG_DATA_HOME or ~/.local/share)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    for entry in COMMANDS.values():
        entry.arguments(commands.add_parser(entry.name, help=entry.help, parents=[common]))
    return parser


def parse(argv):
    argv = list(argv)
    if argv and not argv[0].startswith("-") and argv[0] not in COMMANDS:
        raise UsageError(f"unknown command {argv[0]!r} (commands: {', '.join(COMMANDS)})", PROG)
    if not argv or (argv[0] not in COMMANDS and argv[0] not in ("-h", "--help", "--version")):
        argv.insert(0, DEFAULT_COMMAND)
    try:
        return make_parser().parse_args(argv)
    except UsageError as exc:
        if exc.where == PROG and argv[0] in COMMANDS:   # e.g. an unknown option: point at the command's help
            exc.where = f"{PROG} {argv[0]}"
        raise


# ----------------------------------------------------------------- options

def amount_options(parser, base_unit=True):
    if base_unit:
        parser.add_argument("--base-unit", type=positive_amount, default=1, metavar="AMOUNT",
                            help="stake of one position at the start of the progression (default 1)")
    parser.add_argument("--balance", type=positive_amount, default=1000, metavar="AMOUNT",
                        help="starting balance (default 1000)")
    parser.add_argument("--goal", type=amount, default=100, metavar="AMOUNT",
                        help="profit at which play stops (default 100)")
    parser.add_argument("--max-loss", type=amount, default=500, metavar="AMOUNT",
                        help="loss below the starting balance that play must not cross (default 500); "
                             "above the balance, play stops when a stake is larger than the balance")


def seed_option(parser, what="seed of the process-wide random generator"):
    parser.add_argument("--seed", type=seed_value, help=what)


def table_options(parser):
    parser.add_argument("--casino", type=casino_name, default=Rotamat.DEFAULT_CASINO,
                        help=f"the casino: {', '.join(Rotamat.CASINOS)} (default {Rotamat.DEFAULT_CASINO})")
    parser.add_argument("--table", default="Table 1", help="the table's name (default 'Table 1')")
    parser.add_argument("--currency", default="USD", help="the account's currency (default USD)")


def session_options(parser, with_option=True):
    table_options(parser)
    amount_options(parser)
    if with_option:
        parser.add_argument("--option", type=bet_option, default="option 1",
                            help="1: eight straight-up bets, 2: four splits (default 1)")
        parser.add_argument("--wait", type=spin_count, default=2, metavar="SPINS",
                            help="spins outside the strategy's numbers to wait for before betting (default 2)")
    seed_option(parser, "seed of the table's wheel (default: a fresh one, printed)")
    parser.add_argument("--pace", type=seconds, default=0.25, metavar="SECONDS",
                        help="wall-clock seconds per spin; 0 runs on virtual time at once (default 0.25)")
    parser.add_argument("--max-bet", type=positive_amount, metavar="AMOUNT",
                        help=f"{LIMIT_RULE} (default: the casino's limit)")
    parser.add_argument("--light", type=seconds, default=0.0, metavar="SECONDS",
                        help="table seconds the table stays dimmed at the start (default 0)")
    parser.add_argument("--closes-early", type=spin_numbers, default=(), metavar="SPINS",
                        help="spins (e.g. 3,5 or all) whose betting closes before a chip is placed: the table "
                             "refuses the chips (default none)")
    parser.add_argument("--to", dest="to_addr", type=address, default="player@example.com", metavar="ADDRESS",
                        help="where the report goes (default player@example.com)")
    parser.add_argument("--stats", choices=("auto", "window", "svg", "off"), default="auto",
                        help="statistics window: auto (a window when a display answers, else an SVG), "
                             "window, svg, off (default auto)")
    parser.add_argument("--linger", type=seconds, default=5.0, metavar="SECONDS",
                        help="seconds the finished window stays open (default 5)")
    parser.add_argument("--quiet", action="store_true", help="no line per spin")


def frontend_options(parser):
    session_options(parser, with_option=False)
    parser.add_argument("--port", type=port_number, default=0,
                        help="port on 127.0.0.1, 0 to 65535 (default 0: any free one)")
    parser.add_argument("--timeout", type=seconds, default=0, metavar="SECONDS",
                        help="give up when no save is accepted in this time (default 0: wait)")


CASINO_LIMIT = object()     # --max-bet's default: the casino's own limit

LIMIT_RULE = ("the table's limit, compared with a quarter of the round's stake rounded to cents, for both options: "
              "twice the stake on one number with option 1, the stake on one split with option 2")


def table_limit(text):
    """--max-bet: an amount, or "none" for no table limit."""
    return None if text.strip().lower() == "none" else positive_amount(text)


def table_max_bet(args):
    """The table limit an answer is for: --max-bet, else the casino's own."""
    return Rotamat.CASINOS[args.casino].limits[1] if args.max_bet is CASINO_LIMIT else args.max_bet


def option_option(parser):
    parser.add_argument("--option", type=bet_option, default="option 1",
                        help="1: eight straight-up bets, 2: four splits (default 1)")


def offline_options(parser, base_unit=True):
    """What every offline answer takes: the table it is for, the amounts, the option and its limit."""
    table_options(parser)
    amount_options(parser, base_unit=base_unit)
    option_option(parser)
    parser.add_argument("--max-bet", type=table_limit, default=CASINO_LIMIT, metavar="AMOUNT",
                        help=f"{LIMIT_RULE}; none: no limit (default: the casino's limit)")
    parser.add_argument("--json", action="store_true",
                        help="print only the answer, as one JSON object (fields in the README, 'Offline answers')")


def seeded_options(parser, base_unit=True):
    offline_options(parser, base_unit)
    seed_option(parser, "seed of the process-wide random generator (default: a fresh one, printed)")


def best_unit_options(parser):
    seeded_options(parser, base_unit=False)
    parser.add_argument("--exact", action="store_true",
                        help="rank every chip by its exact odds only (no simulation)")
    parser.add_argument("--by", choices=("chance", "loss"), default="chance",
                        help="best is the highest chance of reaching the goal (chance, the default) or the "
                             "lowest expected loss per session (loss)")


def odds_options(parser):
    offline_options(parser)
    parser.add_argument("--sessions", type=argument(inputs.whole_number(1, 1000)), metavar="N",
                        help="also the total result of N independent sessions (1 to 1000): the chance of being "
                             "behind, the expected result and the 5, 50 and 95 %% points")
    parser.add_argument("--chart", type=Path, metavar="FILE",
                        help="draw the endings (with --sessions, also the distributions of one session's final "
                             "balance and of the N sessions' total) as SVG into FILE")


# -------------------------------------------------------------- environment

def built_module(name):
    """One of the built modules, from the build folder (VELMAR_BUILD_DIR, else build/ of this checkout)."""
    for folder in ("installer", "strategy", "odds"):
        path = build_dir() / folder
        if str(path) not in sys.path:
            sys.path.insert(0, str(path))
    try:
        return importlib.import_module(name)
    except ImportError as exc:
        raise Failure(f"the module {name} is not built ({exc}); run dev/setup or set VELMAR_BUILD_DIR") from None


def strategy_module():
    return built_module("Velmar_Trune")


def check_currency(args):
    chips = Rotamat.CASINOS[args.casino].chips
    if args.currency not in chips:
        raise UsageError(f"argument --currency: {args.currency!r} is not played at {args.casino} "
                         f"(there: {', '.join(chips)})")
    return chips[args.currency]


def checked(option, rule, *values):
    """`rule(*values)`; its refusal as a usage error of `option`."""
    try:
        return rule(*values)
    except inputs.Refused as exc:
        raise UsageError(f"argument {option}: {exc}") from None


def check_table(args):
    """What only the table imposes: its currencies, its chips (whole cents) and a limit in whole cents."""
    chips = check_currency(args)
    checked("--base-unit", inputs.table_unit, args.base_unit, chips, f"{args.currency} at {args.casino}")
    checked("--max-bet", inputs.table_limit, args.max_bet)


def records_config(args):
    """The records' configuration: the mail settings checked and the data folder proved writable."""
    try:
        config = records.Config.from_env(os.environ, args.data_dir)
        records.check_writable(config.data_dir)
    except records.ConfigError as exc:
        raise Failure(str(exc)) from None
    except OSError as exc:
        raise Failure(str(exc)) from None
    return config


# ---------------------------------------------------------------- a session

class SpinPrinter:
    """The host's line for every spin the table settles (a result), and its notices (messages)."""

    def __init__(self, out, quiet, currency):
        self.out, self.quiet, self.currency = out, quiet, currency

    def __call__(self, event, **details):
        if event == "spin" and not self.quiet:
            spin = details["spin"]
            stake = f"stake {money(spin.stake):>9}" if spin.stake else f"{'no bet':>15}"
            print(f"spin {spin.number:4d}   result {spin.result:2d}   {stake}   balance "
                  f"{money(spin.balance):>10} {self.currency}", file=self.out, flush=True)
        elif event == "refused":
            log.warning(f"table: refused {details['what']}: {details['reason']}")
        elif event == "notice":
            log.info(f"table: {details['text']}")


def open_table(args, seed):
    limits = (Rotamat.CASINOS[args.casino].limits[0], args.max_bet) if args.max_bet is not None else None
    pace = Rotamat.Pace()
    clock = Rotamat.VirtualClock() if args.pace == 0 else Rotamat.RealClock(pace.cycle / args.pace)
    table = Rotamat.configure(casino=args.casino, name=args.table, currency=args.currency, balance=args.balance,
                              seed=seed, pace=pace, clock=clock, limits=limits, light_seconds=args.light,
                              closes_early=args.closes_early)
    return table


def as_played(value, *amounts):
    """A ledger amount (Decimal) in the number type the session's own amounts have."""
    if all(isinstance(a, int) for a in amounts) and value == value.to_integral_value():
        return int(value)
    return float(value)


@dataclass
class Session:
    """What the host knows of one session from its own configuration and its table."""
    args: argparse.Namespace
    table: Rotamat.Table
    seed: int
    option: str
    wait: object
    interrupted: str = ""           # what stopped play from outside: "SIGINT", "SIGTERM", "window closed"
    started: float = 0.0            # the table clock's time when play began
    wall_started: float = 0.0       # and the wall clock's (time.monotonic)

    def staked(self):
        return [spin for spin in self.table.spins if spin.stake]

    def stop_reason(self):
        """Why play stopped, by the strategy's rules replayed over the staked spins of the table's ledger;
        None when the ledger does not show play stopping."""
        a = self.args
        replay = built_module("Velmar_Trune_Odds").play_through(
            [spin.result for spin in self.staked()], a.base_unit, a.balance, a.goal, a.max_loss,
            OPTION_NUMBERS[self.option], self.table.limits[1])
        return None if replay["stop_reason"] == DRAWS_RAN_OUT else replay["stop_reason"]

    def reason(self):
        return self.interrupted or self.stop_reason()

    def blocked_stake(self):
        """The stake that play did not place because the loss limit stopped it: by the same rules, one losing
        round more from a balance far from every limit (a stake does not depend on the balance)."""
        if self.interrupted or self.stop_reason() != LOSS_LIMIT:
            return None
        return round_changes(self.args, self.option, [spin.result for spin in self.staked()] + [LOSING_NUMBER])[-1]

    def outcome_text(self, outcome):
        reason = self.reason()
        if reason == TABLE_LIMIT and str(outcome).lower() == reason:    # named already: say what was compared
            reason = f"next stake / 4 above {money(self.table.limits[1], self.args.currency)}"
        return f"{outcome} ({reason})" if reason else str(outcome)

    def balances_text(self, balance, agrees):
        """The strategy's final balance beside the table's; said plainly where they disagree."""
        cur = self.args.currency
        if agrees:
            return f"final balance {money(balance, cur)} (table ledger {money(self.table.balance, cur)})"
        return (f"final balance {money(balance, cur)} by the strategy's count, not the table's "
                f"(table ledger {money(self.table.balance, cur)})")

    def details(self, outcome, balance, balances):
        """The host's facts for the records and the report, the strategy's final balance and balances
        judged against the table's ledger; the chart carries the outcome from now on."""
        a = self.args
        agrees = records.ledger_agrees(balance, balances, self.table.balance, self.table.account_by_round())
        facts = dict(table_name=a.table, currency=a.currency, option=self.option, wait=self.wait, seed=self.seed,
                     max_loss=a.max_loss, max_bet=float(self.table.limits[1]), stop_reason=self.reason(),
                     rounds=len(self.staked()), spins=len(self.table.spins),
                     table_seconds=round(self.table.clock.time() - self.started, 3),
                     wall_seconds=round(time.monotonic() - self.wall_started, 3),
                     table_balance=float(self.table.balance), ledger_agrees=int(agrees))
        graph = Live_Graph.last_graph
        if graph is not None:
            shown = f"outcome: {self.outcome_text(outcome)}"
            if not agrees:
                shown += f", {self.balances_text(balance, agrees)}"
            graph.show_outcome(shown, spin_numbers=[0] + [spin.number for spin in self.staked()],
                               blocked_stake=self.blocked_stake())
            facts["chart"] = graph.save_svg()
        return facts


def start_line(args, session, from_page):
    how = f"{session.option}, waiting for {session.wait} spins{' (saved in the page)' if from_page else ''}"
    cur = args.currency
    log.info(f"{STRATEGY_NAME} at {args.casino} / {args.table} ({cur}): {how}, base unit "
             f"{money(args.base_unit, cur)}, balance {money(args.balance, cur)}, goal {money(args.goal, cur)}, "
             f"loss limit {money(args.max_loss, cur)}, wheel seed {session.seed}")
    if args.max_loss > args.balance:
        log.info(f"note: the loss limit {money(args.max_loss, cur)} is above the balance "
                 f"{money(args.balance, cur)}: play will stop when a stake is larger than the balance")


SENDER_SETTING = "VELMAR_TRUNE_FROM_ADDR"     # the strategy's own setting: the report's sender


def prove_storage(store):
    """Before play: the database opens at the current layout and the report's sender can be used."""
    sender = os.environ.get(SENDER_SETTING)
    if sender:                  # unset or empty: the strategy sends from its support mailbox
        try:
            records.check_address(sender)
        except ValueError:
            raise Failure(f"{SENDER_SETTING} is not one plain e-mail address: {sender!r}") from None
    try:
        store.check()
    except records.StorageError as exc:
        raise Failure(str(exc)) from None


class Interrupted(BaseException):
    """Play was stopped from outside; `status` is the exit status it ends with."""

    def __init__(self, how, status):
        super().__init__(how)
        self.how, self.status = how, status


def catch_interruptions():
    """From now on SIGINT and SIGTERM raise Interrupted where play is (once the table has finished
    a move of money under way), and a second one ends the process at once; returns the function that
    puts the previous handlers back."""
    seen = []

    def stop(signum, frame):
        if seen:
            os._exit(128 + signum)
        seen.append(signum)
        Rotamat.interrupt(Interrupted(signal.Signals(signum).name, 128 + signum))

    wanted = [signal.SIGINT, signal.SIGTERM]
    before = {signum: signal.signal(signum, stop) for signum in wanted}

    def restore():
        for signum, handler in before.items():
            signal.signal(signum, handler)
    return restore


class StillTableWindow:
    """The statistics window, with table time standing still while it opens, draws and handles its
    events: however long the window takes, the bets land on the same spins (a seed replays a session)."""

    def __init__(self, clock, *arguments):
        self._clock = clock
        with clock.paused():
            self._window = Live_Graph.LiveGraph(*arguments)

    def __getattr__(self, name):
        value = getattr(self._window, name)
        if name == "run" or not callable(value):     # after play, the window's own loop takes its time
            return value

        def still(*arguments, **keywords):
            with self._clock.paused():
                return value(*arguments, **keywords)
        return still


def still_table_windows(clock):
    """What the strategy finds as its module `Live_Graph`: windows that hold the table's clock."""
    return types.SimpleNamespace(LiveGraph=functools.partial(StillTableWindow, clock))


def play_session(args, out, number, option, wait, config=None):
    """Runs one session; returns the exit status (1 when table and strategy disagree)."""
    vt = strategy_module()
    check_table(args)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2 ** 32)
    config = config or records_config(args)
    store = records.Records(config)
    prove_storage(store)
    table = open_table(args, seed)
    session = Session(args, table, seed, option, wait)
    store.details = session.details
    Rotamat.use_records(store)
    initial = float(args.balance)
    Live_Graph.settings.update(
        mode=args.stats if args.stats in ("window", "svg") else "auto",
        linger=args.linger, chart_dir=str(config.charts), currency=args.currency,
        place=f"{args.casino} / {args.table}",
        levels={"goal": initial + float(args.goal), "loss limit": initial - float(args.max_loss)})
    Live_Graph.last_graph = None
    table.listeners.append(SpinPrinter(out, args.quiet, args.currency))
    vt.time = table.clock  # the strategy's pauses run on the table's clock, at the table's pace
    vt.Live_Graph = still_table_windows(table.clock)
    start_line(args, session, from_page=number == 0)
    sys.stdout.flush()
    session.started, session.wall_started = table.clock.time(), time.monotonic()
    restore = catch_interruptions()
    try:
        vt.Velmar_Trune_Strategy(args.casino, args.table, args.currency, args.base_unit, args.balance, args.goal,
                                 args.max_loss, number, args.to_addr, VERSION, args.stats != "off")
    except IndexError:
        if session.stop_reason() != PROGRESSION_END:
            raise
        print(f"outcome: none ({PROGRESSION_END}), table ledger {money(table.balance, args.currency)}, "
              f"{len(session.staked())} rounds, {len(table.spins)} spins; the strategy stopped at the end of its "
              f"progression and stored nothing", file=out)
        return 1
    except (Interrupted, Live_Graph.WindowClosed) as exc:
        how, status = (exc.how, exc.status) if isinstance(exc, Interrupted) else ("window closed", 130)
        return keep_interrupted(session, store, out, how, status)
    finally:
        restore()
    return report_session(session, store, out)


def keep_interrupted(session, store, out, how, status):
    """Play was stopped from outside: unless the strategy had stored its record already, the host stores
    the session from its own ledger; the report goes to the outbox if the strategy sent none; `status`
    is returned."""
    args, table = session.args, session.table
    if store.last_row is None:
        session.interrupted = how
        table.stop_play()
        duration = records.format_time(table.clock.time() - session.started)
        final = as_played(table.balance, args.base_unit, args.balance, args.goal, args.max_loss)
        store.save_balance([0] + [spin.number for spin in session.staked()])
        store.save_balance([as_played(b, args.balance) for b in table.account_by_round()])
        store.save_data([datetime.now().strftime("%d/%m/%Y"), args.casino, STRATEGY_NAME, args.base_unit,
                         args.balance, args.goal, final, INTERRUPTED, duration])
    row = store.last_row
    if not store.deliveries:
        store.send_email(args.casino, args.table, args.to_addr, row["outcome"], args.currency, args.base_unit,
                         args.balance, row["record"][6], args.goal, row["record"][8], STRATEGY_NAME,
                         from_addr=os.environ.get(SENDER_SETTING) or None, smtp=False)
    report_session(session, store, out)
    return status


def durations_text(stored):
    """How long a stored session took: table time (as the record gives it) and wall clock."""
    table_time = records.format_time(stored["table_seconds"]) if stored["table_seconds"] is not None else "?"
    wall = stored.get("wall_seconds")
    return f"{table_time} table time" + ("" if wall is None else f" ({wall:.1f} s wall clock)")


def report_session(session, store, out):
    table, cur = session.table, session.args.currency
    stored = store.last_row
    if stored is None:
        raise Failure("the session stored no record")
    final = stored["record"][6]
    agrees = stored["ledger_agrees"]
    print(f"outcome: {session.outcome_text(stored['outcome'])}, {session.balances_text(final, agrees)}, "
          f"{stored['rounds']} rounds, {stored['spins']} spins in {durations_text(stored)}", file=out)
    status = 0
    if session.interrupted:
        pass
    elif Rotamat.cents(final) != table.balance:
        print(f"ledger: the strategy counted {money(final, cur)}, the table's account holds "
              f"{money(table.balance, cur)}: the table's is the true balance (the record, the report and the chart "
              f"give both)", file=out)
        status = 1
    elif not agrees:
        strategy = [Rotamat.cents(v) for v in stored["curve_balances"]]
        ledger = table.account_by_round()
        where = next((i for i, (a, b) in enumerate(zip(strategy, ledger)) if a != b), min(len(strategy), len(ledger)))
        print(f"ledger: the table and the strategy part at round {where}", file=out)
        status = 1
    else:
        print("ledger: the table's account agrees with the strategy's after every round", file=out)
    if store.kept is not None:
        log.warning(f"records: not stored in the database: {store.kept.reason}; kept as JSON in {store.kept.path}")
    else:
        log.info(f"records: {store.config.database} (session {stored['id']})")
    if store.deliveries:
        delivery = store.deliveries[-1]
        if delivery.via == "smtp":
            log.info(f"report: sent to {delivery.to_addr} through {delivery.where}")
        else:
            note = f" (SMTP: {delivery.error})" if delivery.error else ""
            log.info(f"report: {delivery.where}{note}")
    graph = Live_Graph.last_graph
    if graph is not None and graph.chart_path is not None:
        shown = "shown in a window and saved to" if graph.mode == "window" else "saved to"
        log.info(f"chart: {shown} {graph.chart_path}")
    return status


@add_command("play", "a live session on the simulated table (the default)", session_options)
def run_play(args, out):
    return play_session(args, out, [args.option, args.wait], args.option, args.wait)


# ------------------------------------------------------------ offline tools

def note_unplayable(args, out):
    """The offline answers hold for any amount; a base unit no table takes is said so."""
    reason = inputs.unplayable_unit(args.base_unit)
    if reason and not args.json:
        print(f"note: a table cannot take this base unit: {reason}", file=out)


def offline(args, out, seeded=True):
    """The question of an offline command: its table checked, its limit settled, its generator seeded."""
    check_currency(args)
    args.max_bet = table_max_bet(args)
    ask = answers.Answers(args, strategy_module(), built_module("Velmar_Trune_Odds"), out)
    if seeded:
        ask.draw_seed()
    return ask


@add_command("simulate", "one simulated play-through", seeded_options)
def run_simulate(args, out):
    ask = offline(args, out)
    note_unplayable(args, out)
    answers.simulate(ask)


@add_command("probability", "the chance of reaching the goal (10000 play-throughs) and what a session costs",
             seeded_options)
def run_probability(args, out):
    ask = offline(args, out)
    answers.probability(ask)
    note_unplayable(args, out)


@add_command("best-unit", "the casino's chips ranked: the best chance (or the lowest expected loss) first",
             best_unit_options)
def run_best_unit(args, out):
    ask = offline(args, out, seeded=not args.exact)
    Rotamat.configure(casino=args.casino, name=args.table, currency=args.currency, balance=args.balance)
    answers.best_unit(ask, Rotamat.get_base_units(args.casino, args.table, args.currency), args.exact)


@add_command("odds", "the exact chance of each ending and what a session costs on average", odds_options)
def run_odds(args, out):
    ask = offline(args, out, seeded=False)
    module = ask.module
    chart = odds_report.run_odds(ask, module.odds,
                                 module if args.sessions is not None or args.chart is not None else None)
    note_unplayable(args, out)
    if chart is not None:
        log.info(f"chart: {chart}")


# ---------------------------------------------------------------- front end

class SettingsServer(ThreadingHTTPServer):
    """Serves the host's front end on loopback and saves its form as the host does.

    Only the page it serves can save: a request must name the server by its
    loopback address or as localhost (no other site reached through a DNS
    name that points here), and a save must come with no Origin or the
    server's own, as application/json (which a browser sends from another
    site only after a preflight, which this server does not grant), and with
    the token that the served page carries, fresh for every server. A
    connection that stalls is closed after `connection_timeout` seconds.

    Every form posted to /save is kept in `forms` and judged by the host's
    rules at once: the answer is the verdict, as JSON ({"accepted": true,
    "message": ...} or {"accepted": false, "reason": ...}), and the page
    stays served after a refusal. The first form accepted is written to the
    settings file the strategy reads and ends the wait (`saved`, `choice`);
    later saves are refused while its session plays. GET /status tells the
    page the session's `state` ("waiting", "playing", "ended"), the `facts`
    it will play with, and once it has ended how (`ended`).
    """

    daemon_threads = True
    connection_timeout = 10.0       # seconds a connection may keep the server waiting
    MAX_FORM = 64 * 1024

    def __init__(self, port, folder, settings_path, facts=None):
        self.folder, self.settings_path = Path(folder), Path(settings_path)
        self.facts = facts or {}
        self.forms = []
        self.choice = None              # (option, wait) of the accepted form
        self.state, self.ended = "waiting", None
        self.saved = threading.Event()
        self.watched = threading.Event()        # the page has asked how the session stands
        self.ending_seen = threading.Event()    # and has been told how it ended
        self.lock = threading.Lock()
        self.token = secrets.token_urlsafe(32)
        super().__init__(("127.0.0.1", port), functools.partial(_FrontEndHandler, directory=str(folder)))

    def own_hosts(self):
        port = self.server_address[1]
        return {f"127.0.0.1:{port}", f"localhost:{port}"}

    def keep(self, form):
        """Keeps and judges the form: its verdict as (HTTP status, JSON answer). An accepted form is
        written for the strategy; OSError when it cannot be (the file is then as it was)."""
        with self.lock:
            self.forms.append(form)
            if self.state != "waiting":
                return 409, {"accepted": False, "reason": f"a session is {'under way' if self.state == 'playing'
                                                                          else 'over'}: this save is not played"}
            try:
                option, wait = read_form(form)
            except (Failure, inputs.Refused) as exc:
                return 422, {"accepted": False, "reason": str(exc)}
            path = self.settings_path
            path.parent.mkdir(parents=True, exist_ok=True)
            file_writes.replace_file(path, json.dumps(form))  # the strategy never sees half a file
            self.choice, self.state = (option, wait), "playing"
            self.saved.set()
        label = OPTION_LABELS[option]
        return 200, {"accepted": True, "option": OPTION_NUMBERS[option], "wait": wait,
                     "message": f"{STRATEGY_NAME}, {option} ({label}), waiting for {wait} spins: the session "
                                f"starts now"}

    def status(self):
        """How the session stands, for the page."""
        with self.lock:
            answer = {"state": self.state, "facts": self.facts, "ended": self.ended}
        self.watched.set()
        if answer["ended"] is not None:
            self.ending_seen.set()
        return answer

    def end(self, text):
        """The session is over: the page is told `text` and takes no more saves."""
        with self.lock:
            self.state, self.ended = "ended", text


class _Refused(Exception):
    """A request the server does not serve: its status and the reason it gives."""

    def __init__(self, status, reason):
        super().__init__(reason)
        self.status, self.reason = status, reason


class _FrontEndHandler(SimpleHTTPRequestHandler):
    PAGE = "/index.html"
    TOKEN_HEADER = "X-Save-Token"

    def setup(self):
        self.timeout = self.server.connection_timeout
        super().setup()

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def check_host(self):
        if self.headers.get("Host", "") not in self.server.own_hosts():
            raise _Refused(403, "unknown Host")

    def from_own_host(self):
        """True when the request names this server; else it is answered with 403 here."""
        try:
            self.check_host()
        except _Refused as refused:
            self.send_error(refused.status, refused.reason)
            return False
        return True

    def do_GET(self):
        if not self.from_own_host():
            return
        path = self.path.split("?", 1)[0]
        if path in ("/", self.PAGE):
            self.send_page()
        elif path == "/status":
            self.send_json(200, self.server.status())
        else:
            super().do_GET()

    def send_json(self, status, answer):
        body = json.dumps(answer).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_HEAD(self):
        if self.from_own_host():
            super().do_HEAD()

    def send_page(self):
        """The page, carrying the token its saves present."""
        page = (self.server.folder / self.PAGE.lstrip("/")).read_text(encoding="utf-8")
        meta = f'<meta name="save-token" content="{self.server.token}">'
        at = page.find("</head>")
        body = (page[:at] + meta + page[at:] if at >= 0 else meta + page).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        try:
            form = self.read_save()
        except _Refused as refused:
            self.send_error(refused.status, refused.reason)
            return
        try:
            status, verdict = self.server.keep(form)
        except OSError as exc:
            self.send_error(500, "the settings could not be written", exc.strerror or type(exc).__name__)
            return
        self.send_json(status, verdict)

    def read_save(self):
        """The form of a save that the server's own page sent, or _Refused saying why not."""
        if self.path != "/save":
            raise _Refused(404, "no such page")
        self.check_host()
        origin = self.headers.get("Origin")
        if origin is not None and origin not in {f"http://{host}" for host in self.server.own_hosts()}:
            raise _Refused(403, "saves come from this server's own page only")
        content_type = self.headers.get("Content-Type", "").split(";", 1)[0].strip().lower()
        if content_type != "application/json":
            raise _Refused(415, "a save is sent as application/json")
        token = self.headers.get(self.TOKEN_HEADER, "").encode("utf-8", "replace")
        if not hmac.compare_digest(token, self.server.token.encode("ascii")):
            raise _Refused(403, "a save carries the token of the page it comes from")
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            raise _Refused(400, "a save states its length") from None
        if not 0 < length <= self.server.MAX_FORM:
            raise _Refused(400, f"a form is 1 to {self.server.MAX_FORM} bytes long")
        body = self.rfile.read(length)
        try:
            form = json.loads(body.decode("utf-8"))
        except RecursionError:
            raise _Refused(400, "the form is nested too deep") from None
        except (UnicodeDecodeError, ValueError):
            raise _Refused(400, "the form is not JSON") from None
        if not isinstance(form, dict):
            raise _Refused(400, "the form is not an object of fields")
        if not all(isinstance(value, (str, int, float, bool, type(None))) for value in form.values()):
            raise _Refused(400, "the form is nested too deep: a field holds more than one value")
        return form

    def log_message(self, format, *args):
        pass


def install_front_end(target):
    """Copies the host's page and script to `target` and runs the installer on them in a fresh interpreter."""
    if target.exists():
        shutil.rmtree(target)
    shutil.copytree(HOST_DIR / "frontend", target)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(build_dir() / "installer"), env.get("PYTHONPATH", "")])
    code = f"import sys; sys._MEIPASS = {str(target)!r}; import Add_strategy_Velmar_Trune"
    proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    for line in proc.stdout.splitlines():
        log.info(f"installer: {line}")
    if proc.returncode != 0:
        last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
        raise Failure(f"the installer failed: {last}")


@contextlib.contextmanager
def frontend_lock(data_folder):
    """Holds the data folder for one front-end run; a second run on it is refused at once."""
    path = data_folder / LOCK_FILE
    try:
        fd = file_writes.open_no_follow(path, os.O_RDWR | os.O_CREAT | getattr(os, "O_NONBLOCK", 0))
    except OSError as exc:
        raise Failure(f"the lock file {path} cannot be opened: {exc.strerror}") from None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Failure(f"the lock file {path} is not a regular file")
    handle = os.fdopen(fd, "r+b")
    try:
        try:
            if os.name == "nt":
                import msvcrt
                handle.seek(0)
                msvcrt.locking(handle.fileno(), msvcrt.LK_NBLCK, 1)
            else:
                import fcntl
                fcntl.flock(handle.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            raise Failure(f"the data folder {data_folder} is in use by another '{PROG} frontend'") from None
        yield
    finally:
        handle.close()              # closing the file lets the lock go


def read_form(form):
    """The option and wait of a saved form; Failure when it chose another strategy, Refused when its
    values break the host's input rules."""
    strategy = form.get("strategy")
    if strategy != STRATEGY_NAME:
        raise Failure(f"the page saved strategy {strategy!r}, not {STRATEGY_NAME}")
    option = form.get("velmar_trun_option")
    if option not in OPTION_NUMBERS:
        raise Failure(f"the page saved no option for {STRATEGY_NAME} ({option!r})")
    try:
        return option, inputs.saved_wait(form.get("wait"))
    except inputs.Refused as exc:
        raise inputs.Refused(f"the page saved a wait that cannot be played: {exc}") from None


@add_command("frontend", "add the strategy to the host's front end, serve the page, play what is saved there",
             frontend_options)
def run_frontend(args, out):
    strategy_module()
    check_table(args)
    config = records_config(args)
    prove_storage(records.Records(config))      # before the page is served: no choice made in vain
    data_folder = config.data_dir
    settings_path = data_folder / SETTINGS_FILE
    with frontend_lock(data_folder):
        install_front_end(data_folder / "frontend")
        server = SettingsServer(args.port, data_folder / "frontend", settings_path, session_facts(args))
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
            log.info(f"front end: {url} -- pick {STRATEGY_NAME} and an option, then Save")
            if not server.saved.wait(args.timeout or None):
                raise Failure(f"nothing was saved in the front end within {args.timeout:g} seconds")
            option, wait = server.choice
            log.info(f"front end: saved {settings_path}")
            os.environ["APPDATA"] = str(data_folder.parent)   # where the strategy reads the saved settings
            status, stored_before = None, len(records.Records(config).sessions())
            try:
                status = play_session(args, out, 0, option, wait, config)
            finally:
                server.end(ending_text(config, stored_before, status, sys.exc_info()[1]))
                if server.watched.is_set():
                    log.info(f"front end: the page is told how the session ended (waiting up to "
                             f"{ENDING_SHOWN_WAIT:g} s for it to ask)")
                    server.ending_seen.wait(ENDING_SHOWN_WAIT)
        finally:
            server.shutdown()
            server.server_close()
        left = settings_path.read_text() if settings_path.exists() else None
        log.info(f"settings: {settings_path} {'emptied' if left == '' else 'still holds settings'}")
    return status


ENDING_SHOWN_WAIT = 15.0     # seconds the page that watches the session gets to ask how it ended


def round_changes(args, option, draws):
    """What each round over `draws` takes from the balance (a losing round: its stake), by the strategy's
    rules, played from a balance so far from every limit that only the goal or the progression's end stops
    it: a stake depends on the round, not on the balance."""
    far = 10 ** 9
    start = args.balance + far
    replay = built_module("Velmar_Trune_Odds").play_through(
        draws, args.base_unit, start, args.goal, 2 * far, OPTION_NUMBERS[option], None)
    balances = [start, *replay["balances"]]
    return [round(a - b, 2) for a, b in zip(balances, balances[1:])]


def losing_run(args, option):
    """The stakes of a full run of losses for `option`, round by round."""
    return round_changes(args, option, [LOSING_NUMBER] * 40)


def session_facts(args):
    """What the front end's session will play with, as the page shows it."""
    cur = args.currency
    limit = args.max_bet if args.max_bet is not None else Rotamat.CASINOS[args.casino].limits[1]
    facts = {"place": f"{args.casino} / {args.table} ({cur})", "base unit": money(args.base_unit, cur),
             "balance": money(args.balance, cur), "goal": f"{money(args.goal, cur)} (stops at a balance of "
                                                          f"{money(args.balance + args.goal, cur)})",
             "loss limit": f"{money(args.max_loss, cur)} (no stake may take the balance below "
                           f"{money(args.balance - args.max_loss, cur)})",
             "table limit": f"{money(limit, cur)} on one position (a quarter of a round's stake is compared)",
             "wheel seed": "fresh for the session" if args.seed is None else str(args.seed)}
    options = {}
    for option in OPTION_NUMBERS:
        stakes = losing_run(args, option)
        options[option] = (f"First round {money(stakes[0], cur)}; after {len(stakes)} losses in a row the run "
                           f"has cost {money(sum(stakes), cur)}")
    return {"amounts": facts, "options": options}


def ending_text(config, stored_before, status, error):
    """How the front end's session ended, for its page: its stored outcome, or the error that ended it."""
    if error is not None:
        return f"the session could not be played: {' '.join(str(error).split()) or type(error).__name__}"
    try:
        stored = records.Records(config).sessions()[stored_before:]
    except records.StorageError as exc:
        return f"the session ended (exit status {status}); its record cannot be read: {exc}"
    if not stored:
        return f"the session ended without a record (exit status {status})"
    last = stored[-1]
    cur = last["currency"]
    reason = f" ({last['stop_reason']})" if last["stop_reason"] else ""
    return (f"the session ended: {last['outcome']}{reason}, final balance {money(last['table_balance'], cur)} "
            f"by the table's ledger, {last['rounds']} rounds, {last['spins']} spins; exit status {status}")


# --------------------------------------------------------------------- main

def log_to_stderr():
    if not log.handlers:
        handler = logging.StreamHandler(sys.stderr)
        handler.setFormatter(logging.Formatter("%(message)s"))
        log.addHandler(handler)
        log.setLevel(logging.INFO)
        log.propagate = False


def main(argv=None, out=None):
    out = out or sys.stdout
    log_to_stderr()
    command = None
    try:
        args = parse(sys.argv[1:] if argv is None else argv)
        command = args.command
        return COMMANDS[command].run(args, out) or 0
    except UsageError as exc:
        where = exc.where or (f"{PROG} {command}" if command else PROG)
        log.error(f"{PROG}: error: {exc}; see '{where} --help'")
        return 2
    except inputs.Refused as exc:
        log.error(f"{PROG}: error: {exc}")
        return 2
    except Failure as exc:
        log.error(f"{PROG}: error: {exc}")
        return 1
    except KeyboardInterrupt:
        log.error(f"{PROG}: interrupted")
        return 130
    except BrokenPipeError:  # the reader went away (e.g. `| head`): stop quietly
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Exception as exc:  # the strategy's or the table's error: one line, its own words only
        text = " ".join(str(exc).split())
        log.error(f"{PROG}: error: {text or 'the run stopped on an error that gave no details'}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
