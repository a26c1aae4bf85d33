"""Velmar Trune on the simulated table: the host's command line.

    velmar_host.py [play] [options]   a live session on the simulated table (the default)
    velmar_host.py simulate ...       one simulated play-through
    velmar_host.py probability ...    the chance of reaching the goal, over 10000 play-throughs
    velmar_host.py best-unit ...      the chip value with the best chance (--exact: ranked by exact odds)
    velmar_host.py odds ...           the exact odds of each ending, the expected loss and spins
    velmar_host.py frontend ...       the front end: pick the strategy in the page, then play

Records, reports and charts go under <data dir>/Quorvane_Roulette (see --data-dir).
"""

import argparse
import dataclasses
import functools
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
from decimal import Decimal
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HOST_DIR = Path(__file__).resolve().parent
ROOT = HOST_DIR.parent
PROG = "velmar_host"
STRATEGY_NAME = "Velmar Trune"
VERSION = 1
USERNAME = "player"
SETTINGS_FOLDER = "Quorvane_Roulette"
SETTINGS_FILE = "form_data.txt"


def build_dir():
    return Path(os.environ.get("VELMAR_BUILD_DIR") or ROOT / "build")


for _path in (HOST_DIR, build_dir() / "strategy", build_dir() / "installer", build_dir() / "odds"):
    if str(_path) not in sys.path:
        sys.path.insert(0, str(_path))

import Live_Graph  # noqa: E402  (the host modules sit beside this file)
import Rotamat  # noqa: E402
import odds_report  # noqa: E402
import records  # noqa: E402


class UsageError(Exception):
    """Bad input on the command line: one line, exit status 2."""


class Failure(Exception):
    """The run could not be done: one line, exit status 1."""


# ------------------------------------------------------------ argument types

def amount(text):
    """An amount as the host passes it: a whole number stays an int, else a float."""
    text = text.strip()
    try:
        value = int(text)
    except ValueError:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
        if not math.isfinite(value):
            raise argparse.ArgumentTypeError(f"not a finite amount: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative: {text}")
    return value


def positive_amount(text):
    value = amount(text)
    if value == 0:
        raise argparse.ArgumentTypeError("must be above 0")
    return value


def spin_count(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must not be negative: {text}")
    return value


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


def seed_value(text):
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None


# ------------------------------------------------------------------- parser

class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def _amount_flags(parser, base_unit=True):
    if base_unit:
        parser.add_argument("--base-unit", type=positive_amount, default=1, metavar="AMOUNT",
                            help="stake of one position at the start of the progression (default 1)")
    parser.add_argument("--balance", type=positive_amount, default=1000, metavar="AMOUNT",
                        help="starting balance (default 1000)")
    parser.add_argument("--goal", type=amount, default=100, metavar="AMOUNT",
                        help="profit at which play stops (default 100)")
    parser.add_argument("--max-loss", type=amount, default=500, metavar="AMOUNT",
                        help="loss below the starting balance that play must not cross (default 500)")


def _table_flags(parser):
    parser.add_argument("--casino", type=casino_name, default=Rotamat.DEFAULT_CASINO,
                        help=f"the casino: {', '.join(Rotamat.CASINOS)} (default {Rotamat.DEFAULT_CASINO})")
    parser.add_argument("--table", default="Table 1", help="the table's name (default 'Table 1')")
    parser.add_argument("--currency", default="USD", help="the account's currency (default USD)")


def _play_flags(parser, with_option=True):
    _table_flags(parser)
    _amount_flags(parser)
    if with_option:
        parser.add_argument("--option", type=bet_option, default="option 1",
                            help="1: eight straight-up bets, 2: four splits (default 1)")
        parser.add_argument("--wait", type=spin_count, default=2, metavar="SPINS",
                            help="spins outside the strategy's numbers to wait for before betting (default 2)")
    parser.add_argument("--seed", type=seed_value, help="seed of the table's wheel (default: a fresh one, printed)")
    parser.add_argument("--pace", type=seconds, default=0.25, metavar="SECONDS",
                        help="wall-clock seconds per spin; 0 runs on virtual time at once (default 0.25)")
    parser.add_argument("--max-bet", type=positive_amount, metavar="AMOUNT",
                        help="largest stake on one position (default: the casino's limit)")
    parser.add_argument("--light", type=seconds, default=0.0, metavar="SECONDS",
                        help="table seconds the table stays dimmed at the start (default 0)")
    parser.add_argument("--to", dest="to_addr", default="player@example.com", metavar="ADDRESS",
                        help="where the report goes (default player@example.com)")
    parser.add_argument("--stats", choices=("auto", "window", "svg", "off"), default="auto",
                        help="statistics window: auto (a window when a display answers, else an SVG), "
                             "window, svg, off (default auto)")
    parser.add_argument("--linger", type=seconds, default=5.0, metavar="SECONDS",
                        help="seconds the finished window stays open (default 5)")
    parser.add_argument("--quiet", action="store_true", help="no line per spin")


def make_parser():
    parser = Parser(prog=PROG, description="Velmar Trune on a simulated roulette table.",
                    epilog="Without a command, 'play' runs with the options given "
                           "('%(prog)s COMMAND --help' tells a command's options).")
    common = Parser(add_help=False)
    common.add_argument("--data-dir", type=Path, metavar="DIR",
                        help="the host's application-data folder; records go under DIR/Quorvane_Roulette "
                             "(default: $APPDATA, else $XDG_DATA_HOME or ~/.local/share)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    add = functools.partial(commands.add_parser, parents=[common])

    play = add("play", help="a live session on the simulated table (the default)")
    _play_flags(play)

    simulate = add("simulate", help="one simulated play-through")
    _amount_flags(simulate)
    simulate.add_argument("--seed", type=seed_value, help="seed of the process-wide random generator")

    probability = add("probability", help="the chance of reaching the goal (10000 play-throughs)")
    _amount_flags(probability)
    probability.add_argument("--seed", type=seed_value, help="seed of the process-wide random generator")

    best = add("best-unit", help="the casino's chip value with the best chance")
    _table_flags(best)
    _amount_flags(best, base_unit=False)
    best.add_argument("--seed", type=seed_value, help="seed of the process-wide random generator")
    odds_report.add_arguments(add, best, _amount_flags, bet_option, positive_amount)

    frontend = add(
        "frontend", help="add the strategy to the host's front end, serve the page, play what is saved there")
    _play_flags(frontend, with_option=False)
    frontend.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: any free one)")
    frontend.add_argument("--timeout", type=seconds, default=0, metavar="SECONDS",
                          help="give up when nothing is saved in this time (default 0: wait)")
    return parser


def parse(argv):
    argv = list(argv)
    if argv and not argv[0].startswith("-") and argv[0] not in COMMANDS:
        raise UsageError(f"unknown command {argv[0]!r} (commands: {', '.join(COMMANDS)})")
    if not argv or (argv[0] not in COMMANDS and argv[0] not in ("-h", "--help")):
        argv.insert(0, "play")
    return make_parser().parse_args(argv)


# -------------------------------------------------------------- environment

def data_root(args):
    if args.data_dir is not None:
        return args.data_dir.expanduser().resolve()
    if os.environ.get("APPDATA"):
        return Path(os.environ["APPDATA"])
    return Path(os.environ.get("XDG_DATA_HOME") or Path.home() / ".local" / "share")


def strategy_module():
    try:
        import Velmar_Trune
    except ImportError as exc:
        raise Failure(f"the strategy module is not built ({exc}); run dev/setup or set VELMAR_BUILD_DIR") from None
    return Velmar_Trune


def money(value):
    return f"{Rotamat.cents(value):,.2f}"


# ------------------------------------------------------------ offline tools

def run_simulate(args, out):
    vt = strategy_module()
    if args.seed is not None:
        random.seed(args.seed)
    answer = vt.Velmar_Trune_Simulator(args.base_unit, args.balance, args.goal, args.max_loss)
    meaning = {"yes": "the goal was reached", "no": "the loss limit stopped play"}.get(answer, "no verdict")
    print(f"one play-through: {answer} ({meaning})", file=out)


def run_probability(args, out):
    vt = strategy_module()
    if args.seed is not None:
        random.seed(args.seed)
    answer = vt.Velmar_Trune_Percentage(args.base_unit, args.balance, args.goal, args.max_loss, USERNAME)
    print(f"chance of reaching the goal: {answer}%", file=out)


def run_best_unit(args, out):
    vt = strategy_module()
    _check_currency(args)
    Rotamat.configure(casino=args.casino, name=args.table, currency=args.currency, balance=args.balance)
    if args.exact:
        return odds_report.run_best_unit_exact(args, out)
    if args.seed is not None:
        random.seed(args.seed)
    unit, chance = vt.Velmar_Trune_Optimal_Base_Unit(args.casino, args.table, args.currency, args.balance,
                                                      args.goal, args.max_loss, USERNAME)
    print(f"best base unit: {unit} {args.currency} ({chance}% chance of reaching the goal)", file=out)


def _check_currency(args):
    chips = Rotamat.CASINOS[args.casino].chips
    if args.currency not in chips:
        raise UsageError(f"argument --currency: {args.currency!r} is not played at {args.casino} "
                         f"(there: {', '.join(chips)})")


# ---------------------------------------------------------------- a session

class SpinPrinter:
    """The host's line for every spin the table settles, and its notices."""

    def __init__(self, table, out, quiet):
        self.table, self.out, self.quiet = table, out, quiet

    def __call__(self, event, **details):
        if event == "spin" and not self.quiet:
            spin = details["spin"]
            stake = f"stake {money(spin.stake):>9}" if spin.stake else f"{'no bet':>15}"
            print(f"spin {spin.number:4d}   result {spin.result:2d}   {stake}   balance {money(spin.balance):>10}",
                  file=self.out, flush=True)
        elif event == "refused":
            print(f"table: refused {details['what']}: {details['reason']}", file=self.out, flush=True)
        elif event == "notice":
            print(f"table: {details['text']}", file=self.out, flush=True)


def open_table(args, seed):
    if args.max_bet is not None:
        limits = (Rotamat.CASINOS[args.casino].limits[0], args.max_bet)
    else:
        limits = None
    pace = Rotamat.Pace()
    clock = Rotamat.VirtualClock() if args.pace == 0 else Rotamat.RealClock(pace.cycle / args.pace)
    table = Rotamat.configure(casino=args.casino, name=args.table, currency=args.currency, balance=args.balance,
                              seed=seed, pace=pace, clock=clock, limits=limits, light_seconds=args.light)
    exact = Decimal(repr(args.base_unit)) if isinstance(args.base_unit, float) else Decimal(args.base_unit)
    if Rotamat.cents(args.base_unit) != exact:
        raise UsageError(f"argument --base-unit: {args.base_unit} is not a whole number of cents")
    try:
        Rotamat.chip_combination(args.base_unit, table.chips)
    except ValueError:
        raise UsageError(f"argument --base-unit: {args.base_unit} cannot be made from the chips of "
                         f"{args.currency} at {args.casino} ({', '.join(str(c) for c in table.chips)})") from None
    return table


def prepare_records(args):
    root = data_root(args)
    environ = dict(os.environ)
    environ["APPDATA"] = str(root)
    try:
        config = records.Config.from_env(environ)
    except records.ConfigError as exc:
        raise Failure(str(exc)) from None
    if args.data_dir is not None:
        config = dataclasses.replace(config, data_dir=root / SETTINGS_FOLDER)
    os.environ["APPDATA"] = str(root)  # where the strategy looks for the saved settings
    store = Rotamat.use_records(records.Records(config))
    Live_Graph.settings.update(mode="svg" if args.stats == "svg" else ("window" if args.stats == "window" else "auto"),
                               linger=args.linger, chart_dir=str(config.charts))
    return store


def play_session(args, out, number):
    """Runs one session; returns the exit status (1 when table and strategy disagree)."""
    vt = strategy_module()
    _check_currency(args)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2 ** 32)
    table = open_table(args, seed)
    store = prepare_records(args)
    table.listeners.append(SpinPrinter(table, out, args.quiet))
    vt.time = table.clock  # the strategy's pauses run on the table's clock, at the table's pace

    if number != 0:
        option, wait = number
        print(f"{STRATEGY_NAME} at {args.casino} / {args.table} ({args.currency}): {option}, waiting for "
              f"{wait} spins, base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, "
              f"loss limit {args.max_loss}, wheel seed {seed}", file=out, flush=True)
    else:
        print(f"{STRATEGY_NAME} at {args.casino} / {args.table} ({args.currency}): settings from the front end, "
              f"base unit {args.base_unit}, balance {args.balance}, goal {args.goal}, loss limit {args.max_loss}, "
              f"wheel seed {seed}", file=out, flush=True)
    sys.stdout.flush()
    vt.Velmar_Trune_Strategy(args.casino, args.table, args.currency, args.base_unit, args.balance, args.goal,
                             args.max_loss, number, args.to_addr, VERSION, args.stats != "off")
    return report_session(table, store, out)


def report_session(table, store, out):
    session = next((s for s in store.sessions() if s["id"] == store.last_session_id), None)
    if session is None:
        raise Failure("the session stored no record")
    print(f"outcome: {session['outcome']}, final balance {money(session['final_balance'])} "
          f"(table ledger {money(table.balance)}), {len(session['curve_balances']) - 1} rounds in "
          f"{session['duration']}", file=out)
    status = 0
    strategy = [Rotamat.cents(v) for v in session["curve_balances"]]
    ledger = table.account_by_round()
    if Rotamat.cents(session["final_balance"]) != table.balance:
        print(f"ledger: the stored final balance {money(session['final_balance'])} differs from the table's "
              f"{money(table.balance)}", file=out)
        status = 1
    elif strategy != ledger[:len(strategy)] or len(strategy) != len(ledger):
        where = next((i for i, (a, b) in enumerate(zip(strategy, ledger)) if a != b), min(len(strategy), len(ledger)))
        print(f"ledger: the table and the strategy part at round {where}", file=out)
        status = 1
    else:
        print("ledger: the table's account agrees with the strategy's after every round", file=out)
    print(f"records: {store.config.database} (session {session['id']})", file=out)
    if store.deliveries:
        delivery = store.deliveries[-1]
        if delivery.via == "smtp":
            print(f"report: sent to {delivery.to_addr} through {delivery.where}", file=out)
        else:
            note = f" (SMTP: {delivery.error})" if delivery.error else ""
            print(f"report: {delivery.where}{note}", file=out)
    graph = Live_Graph.last_graph
    if graph is not None and graph.chart_path is not None:
        shown = "shown in a window and saved to" if graph.mode == "window" else "saved to"
        print(f"chart: {shown} {graph.chart_path}", file=out)
    return status


def run_play(args, out):
    return play_session(args, out, [args.option, args.wait])


# ---------------------------------------------------------------- front end

class SettingsServer(ThreadingHTTPServer):
    """Serves the host's front end on loopback and saves its form as the host does."""

    daemon_threads = True

    def __init__(self, port, folder, settings_path):
        self.folder, self.settings_path = Path(folder), Path(settings_path)
        self.saved = threading.Event()
        super().__init__(("127.0.0.1", port), functools.partial(_FrontEndHandler, directory=str(folder)))


class _FrontEndHandler(SimpleHTTPRequestHandler):
    MAX_FORM = 64 * 1024

    def do_POST(self):
        if self.path != "/save":
            self.send_error(404)
            return
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if not 0 < length <= self.MAX_FORM:
            self.send_error(413 if length > self.MAX_FORM else 400)
            return
        body = self.rfile.read(length)
        try:
            data = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            self.send_error(400, "not JSON")
            return
        if not isinstance(data, dict):
            self.send_error(400, "not a form")
            return
        path = self.server.settings_path
        path.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.NamedTemporaryFile("w", dir=path.parent, delete=False, suffix=".tmp") as handle:
            json.dump(data, handle)
        os.replace(handle.name, path)  # the strategy never sees half a file
        self.send_response(204)
        self.end_headers()
        self.server.saved.set()

    def log_message(self, format, *args):
        pass


def install_front_end(folder, out):
    """Copies the host's page and script to `folder` and runs the installer on them in a fresh interpreter."""
    if folder.exists():
        shutil.rmtree(folder)
    shutil.copytree(HOST_DIR / "frontend", folder)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(build_dir() / "installer"), env.get("PYTHONPATH", "")])
    code = f"import sys; sys._MEIPASS = {str(folder)!r}; import Add_strategy_Velmar_Trune"
    proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    for line in proc.stdout.splitlines():
        print(f"installer: {line}", file=out)
    if proc.returncode != 0:
        last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
        raise Failure(f"the installer failed: {last}")


def run_frontend(args, out):
    strategy_module()
    root = data_root(args)
    folder = root / SETTINGS_FOLDER
    settings_path = folder / SETTINGS_FILE
    install_front_end(folder / "frontend", out)
    server = SettingsServer(args.port, folder / "frontend", settings_path)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        print(f"front end: {url} -- pick {STRATEGY_NAME} and an option, then Save", file=out, flush=True)
        if not server.saved.wait(args.timeout or None):
            raise Failure(f"nothing was saved in the front end within {args.timeout:g} seconds")
    finally:
        server.shutdown()
        server.server_close()
    print(f"front end: saved {settings_path}", file=out, flush=True)
    status = play_session(args, out, 0)
    left = settings_path.read_text() if settings_path.exists() else None
    print(f"settings: {settings_path} {'emptied' if left == '' else 'still holds settings'}", file=out)
    return status


# --------------------------------------------------------------------- main

def run_odds(args, out):
    return odds_report.run_odds(args, out, data_root(args) / SETTINGS_FOLDER / "charts")


COMMANDS = {"play": run_play, "simulate": run_simulate, "probability": run_probability,
            "best-unit": run_best_unit, "frontend": run_frontend, "odds": run_odds}


def main(argv=None, out=None):
    out = out or sys.stdout
    try:
        args = parse(sys.argv[1:] if argv is None else argv)
        return COMMANDS[args.command](args, out) or 0
    except UsageError as exc:
        print(f"{PROG}: error: {exc}", file=sys.stderr)
        return 2
    except Failure as exc:
        print(f"{PROG}: error: {exc}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:  # the reader went away (e.g. `| head`): stop quietly
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Exception as exc:  # the strategy's or the table's error: one line, no traceback
        text = " ".join(str(exc).split()) or "no details"
        print(f"{PROG}: error: {type(exc).__name__}: {text}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
