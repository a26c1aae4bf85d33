"""Simulated host: a live session of Velmar Trune on the simulated table, from the command line.

`play_session` opens the table (host/Rotamat.py) with the command's settings,
hands the strategy its clock and its statistics window, and runs the
strategy's live play. A line is printed for every spin; at the end the
outcome line, with the reason play stopped (worked out from the table's
ledger by the strategy's own rules), and whether the table's account agrees
with the strategy's count. The table's ledger is the truth: where they part,
the exit status is 1.

The record comes first: it is stored before the chart and the report are
written, and a chart or a report that cannot be written is said in one line
and changes the exit status (3: the record is not in the database; 4: the
chart or the report is missing), never what is kept.

A first SIGINT or SIGTERM, or a closed statistics window, stops play where it
is (once a move of money or the store of a record under way is whole); the
host then stores the session from the table's ledger as "Interrupted" unless
the strategy had stored it, reports it and writes its chart. Later signals
wait for that: the session is kept whole before the process ends.
"""

import argparse
import functools
import math
import os
import random
import signal
import sys
import time
import types
from dataclasses import dataclass
from datetime import datetime

import interruptions
import Live_Graph
import records
import Rotamat
from built_modules import odds_module, strategy_module
from formats import format_time, money, to_cents
from messages import PROG, Failure, log
from preflight import SENDER_SETTING, check_table, prove_storage, records_config
from strategy_terms import DRAWS_RAN_OUT, LOSS_LIMIT, OPTION_NUMBERS, PROGRESSION_END, STRATEGY_NAME, TABLE_LIMIT

VERSION = 1                     # the host's version, handed to the strategy's host calls
LOSING_NUMBER = 0               # covered by neither option
INTERRUPTED = "Interrupted"     # the outcome of a session stopped from outside


# ----------------------------------------------------------------- the table

def open_table(args, seed):
    """The table of the session, at the table limit of --max-bet (math.inf: none)."""
    limits = (Rotamat.CASINOS[args.casino].limits[0], math.inf if args.max_bet is None else args.max_bet)
    pace = Rotamat.Pace()
    clock = Rotamat.VirtualClock() if args.pace == 0 else Rotamat.RealClock(pace.cycle / args.pace)
    table = Rotamat.configure(casino=args.casino, name=args.table, currency=args.currency, balance=args.balance,
                              seed=seed, pace=pace, clock=clock, limits=limits, light_seconds=args.light,
                              closes_early=args.closes_early)
    return table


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


def as_played(value, *amounts):
    """A ledger amount (Decimal) in the number type the session's own amounts have."""
    if all(isinstance(a, int) for a in amounts) and value == value.to_integral_value():
        return int(value)
    return float(value)


def ledger_agrees(balance, balances, table_balance, table_balances):
    """Whether the strategy's count (its final balance and its curve) is the table's ledger, to the cent."""
    try:
        return (to_cents(balance) == to_cents(table_balance)
                and [to_cents(v) for v in balances] == [to_cents(v) for v in table_balances])
    except (TypeError, ValueError, ArithmeticError):
        return False


# ------------------------------------------------------ the rules, replayed

def round_changes(args, option, draws):
    """What each round over `draws` takes from the balance (a losing round: its stake), by the strategy's
    rules, played from a balance so far from every limit that only the goal or the progression's end stops
    it: a stake depends on the round, not on the balance."""
    far = 10 ** 9
    start = args.balance + far
    replay = odds_module().play_through(
        draws, args.base_unit, start, args.goal, 2 * far, OPTION_NUMBERS[option], None)
    balances = [start, *replay["balances"]]
    return [round(a - b, 2) for a, b in zip(balances, balances[1:])]


def losing_run(args, option):
    """The stakes of a full run of losses for `option`, round by round."""
    return round_changes(args, option, [LOSING_NUMBER] * 40)


# --------------------------------------------------------------- the session

@dataclass
class Session:
    """What the host knows of one session from its own configuration and its table."""
    args: argparse.Namespace
    table: Rotamat.Table
    seed: int
    option: str
    wait: object
    store: records.Records = None
    interrupted: str = ""           # what stopped play from outside: "SIGINT", "SIGTERM", "window closed"
    started: float = 0.0            # the table clock's time when play began
    wall_started: float = 0.0       # and the wall clock's (time.monotonic)

    def staked(self):
        return [spin for spin in self.table.spins if spin.stake]

    def stop_reason(self):
        """Why play stopped, by the strategy's rules replayed over the staked spins of the table's ledger;
        None when the ledger does not show play stopping."""
        a = self.args
        replay = odds_module().play_through(
            [spin.result for spin in self.staked()], a.base_unit, a.balance, a.goal, a.max_loss,
            OPTION_NUMBERS[self.option], a.max_bet)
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
            reason = f"next stake / 4 above {money(self.args.max_bet, self.args.currency)}"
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
        judged against the table's ledger."""
        a = self.args
        agrees = ledger_agrees(balance, balances, self.table.balance, self.table.account_by_round())
        return dict(table_name=a.table, currency=a.currency, option=self.option, wait=self.wait, seed=self.seed,
                    max_loss=a.max_loss, max_bet=None if a.max_bet is None else float(a.max_bet),
                    stop_reason=self.reason(), rounds=len(self.staked()), spins=len(self.table.spins),
                    table_seconds=round(self.table.clock.time() - self.started, 3),
                    wall_seconds=round(time.monotonic() - self.wall_started, 3),
                    table_balance=float(self.table.balance), ledger_agrees=int(agrees))

    def chart(self):
        """The session's chart with its outcome, as the report attaches it: (file name, SVG text); None
        without a statistics window or a stored record."""
        graph, row = Live_Graph.last_graph, self.store.last_row
        if graph is None or row is None:
            return None
        shown = f"outcome: {self.outcome_text(row['outcome'])}"
        if not row["ledger_agrees"]:
            shown += f", {self.balances_text(row['record'][6], False)}"
        graph.show_outcome(shown, spin_numbers=[0] + [spin.number for spin in self.staked()],
                           blocked_stake=self.blocked_stake())
        return graph.file_name(), graph.svg_text()


def start_line(args, session, from_page):
    how = f"{session.option}, waiting for {session.wait} spins{' (saved in the page)' if from_page else ''}"
    cur = args.currency
    log.info(f"{STRATEGY_NAME} at {args.casino} / {args.table} ({cur}): {how}, base unit "
             f"{money(args.base_unit, cur)}, balance {money(args.balance, cur)}, goal {money(args.goal, cur)}, "
             f"loss limit {money(args.max_loss, cur)}, wheel seed {session.seed}")
    if args.max_loss > args.balance:
        log.info(f"note: the loss limit {money(args.max_loss, cur)} is above the balance "
                 f"{money(args.balance, cur)}: play will stop when a stake is larger than the balance")


# ------------------------------------------------------------ interruptions

class Interrupted(BaseException):
    """Play was stopped from outside; `status` is the exit status it ends with."""

    def __init__(self, how, status):
        super().__init__(how)
        self.how, self.status = how, status


class Interruptions:
    """SIGINT and SIGTERM while a session runs (a context manager: the handlers are the host's inside).

    The first signal stops play: it raises Interrupted where play is, once a
    whole step under way has ended (a move of money, the store of a record:
    interruptions.py). Every later signal, and every signal once play has
    ended (`play_over`), only joins `signals`: the session is kept whole
    before the process ends, however the signals follow each other. Keeping
    it is short, local work (the database, within its lock wait, the chart
    and the outbox).
    """

    WANTED = (signal.SIGINT, signal.SIGTERM)

    def __init__(self):
        self.signals = []           # the signals that arrived, in order
        self.playing = True

    def __enter__(self):
        self._before = {signum: signal.signal(signum, self._arrived) for signum in self.WANTED}
        return self

    def __exit__(self, *exc):
        for signum, handler in self._before.items():
            signal.signal(signum, handler)
        return False

    def _arrived(self, signum, frame):
        self.signals.append(signal.Signals(signum))
        if self.playing and len(self.signals) == 1:
            interruptions.interrupt(Interrupted(self.signals[0].name, 128 + signum))

    def play_over(self):
        self.playing = False

    def status(self, status):
        """`status`, or the first signal's when one arrived."""
        return 128 + self.signals[0] if self.signals else status

    def tell_later(self, first):
        """Says on standard error which signals arrived while the session was being kept (`first`: the one
        that stopped play is not among them)."""
        later = self.signals[1:] if first else self.signals
        if later:
            log.warning(f"{PROG}: {', '.join(s.name for s in later)} arrived while the session was being kept: "
                        f"it was kept first")


# ----------------------------------------------------------------- the report

def durations_text(stored):
    """How long a stored session took: table time (as the record gives it) and wall clock."""
    table_time = format_time(stored["table_seconds"]) if stored["table_seconds"] is not None else "?"
    wall = stored.get("wall_seconds")
    return f"{table_time} table time" + ("" if wall is None else f" ({wall:.1f} s wall clock)")


# Exit statuses of a session that was played, besides 0 (all kept) and 1 (the ledger disagrees).
RECORD_NOT_IN_DATABASE = 3      # the record is in the outbox only, or (where that failed too) on standard error
CHART_OR_REPORT_MISSING = 4     # the record is stored, but the chart or the report could not be written


def report_session(session, store, out):
    """The outcome line and the ledger's verdict (standard output), then where the record, the report and
    the chart went (standard error); the exit status they make."""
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
    missing = []
    if store.kept is not None:
        where = f"kept as JSON in {store.kept.path}" if store.kept.path else "its record is above"
        log.warning(f"records: not stored in the database: {store.kept.reason}; {where}")
        missing.append(RECORD_NOT_IN_DATABASE)
    else:
        log.info(f"records: {store.config.database} (session {stored['id']})")
    delivery = store.deliveries[-1] if store.deliveries else None
    if delivery is None:
        log.warning("report: not made")
        missing.append(CHART_OR_REPORT_MISSING)
    elif delivery.via == "smtp":
        log.info(f"report: sent to {delivery.to_addr} through {delivery.where}")
    elif delivery.via == "outbox":
        note = f" (SMTP: {delivery.error})" if delivery.error else ""
        log.info(f"report: {delivery.where}{note}")
    else:
        log.warning(f"report: not written: {delivery.error}")
        missing.append(CHART_OR_REPORT_MISSING)
    graph = Live_Graph.last_graph
    if graph is not None and graph.chart_error is not None:
        log.warning(f"chart: not written: {graph.chart_error}")
        missing.append(CHART_OR_REPORT_MISSING)
    elif graph is not None and graph.chart_path is not None:
        shown = "shown in a window and saved to" if graph.mode == "window" else "saved to"
        log.info(f"chart: {shown} {graph.chart_path}")
    return status or min(missing, default=0)


def keep_interrupted(session, store, out, how, status):
    """Play was stopped from outside: unless the strategy had stored its record already, the host stores
    the session from its own ledger; the report goes to the outbox if the strategy sent none, and the
    chart is written; `status` is returned."""
    args, table = session.args, session.table
    if store.last_row is None:
        session.interrupted = how
        table.stop_play()
        duration = format_time(table.clock.time() - session.started)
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
    graph = Live_Graph.last_graph
    if graph is not None:
        session.chart()
        graph.keep_chart()
    report_session(session, store, out)
    return status


# ------------------------------------------------------------------- playing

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
    session = Session(args, table, seed, option, wait, store)
    store.details, store.chart = session.details, session.chart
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
    umask = os.umask(0o077)     # what the strategy makes in the data folder is the player's alone
    try:
        with Interruptions() as signals:
            try:
                try:
                    vt.Velmar_Trune_Strategy(args.casino, args.table, args.currency, args.base_unit, args.balance,
                                             args.goal, args.max_loss, number, args.to_addr, VERSION,
                                             args.stats != "off")
                finally:
                    signals.play_over()
            except IndexError:
                if session.stop_reason() != PROGRESSION_END:
                    raise
                print(f"outcome: none ({PROGRESSION_END}), table ledger {money(table.balance, args.currency)}, "
                      f"{len(session.staked())} rounds, {len(table.spins)} spins; the strategy stopped at the end "
                      f"of its progression and stored nothing", file=out)
                return 1
            except (Interrupted, Live_Graph.WindowClosed) as exc:
                how, status = (exc.how, exc.status) if isinstance(exc, Interrupted) else ("window closed", 130)
                status = keep_interrupted(session, store, out, how, status)
                signals.tell_later(first=isinstance(exc, Interrupted))
                return status
            status = report_session(session, store, out)
            signals.tell_later(first=False)
            return signals.status(status)
    finally:
        os.umask(umask)


def run_play(args, out):
    return play_session(args, out, [args.option, args.wait], args.option, args.wait)
