"""A recording fake table for the live-play tests.

`install` puts a scripted `Rotamat`, a fake `time`, a `Live_Graph` whose
window logs what it is drawn with, and a fixed `datetime` in place of the
strategy module's attributes; every call lands in one shared log. The helpers
below spell out the calls one expects in that log.
"""

import datetime as _datetime


from conftest import Recorder
from oracle import WINNING_NUMBERS

CASINO, TABLE, CURRENCY, VERSION, TO_ADDR = "Lumen", "T7", "USD", "v2", "player@example.com"
WINNING = WINNING_NUMBERS
SPLITS = [(8, 11), (17, 20), (27, 30), (31, 34)]
SENDER = "support@velmartrune.com"
START, END = 1000.0, 1065.9  # time.time at the session's start and close: 65 whole seconds


class Window:
    """The statistics window. The session hands the same two lists to every
    drawing, so the log keeps copies: each entry shows the curve as drawn."""

    def __init__(self, log):
        self.log = log
        self.drawn = []  # the list objects themselves, one pair per drawing

    def update_graph(self, name, xs, ys, stake):
        self.log.append(("window.update_graph", (name, list(xs), list(ys), stake)))
        self.drawn.append((xs, ys, stake))

    def keep_alive(self):
        self.log.append(("window.keep_alive", ()))

    def run(self):
        self.log.append(("window.run", ()))


class FixedDate:
    """`datetime` as the session uses it: now() on 5 January 2024."""

    @staticmethod
    def now():
        return _datetime.datetime(2024, 1, 5, 21, 30)


def table_answers(**overrides):
    """A table that takes bets at once, closes and reopens every spin, has a
    high limit, and fills each position with one chip of its amount."""
    answers = {
        "is_light": False,
        "can_I_bet": True,
        "bet_time_closed": True,
        "max_bets": lambda casino, table: [0, 10**6],
        "optimize_bet_placement": "Old way",
        "find_best_combination": lambda casino, table, currency, amount, version: {amount: 1},
        "format_time": lambda seconds: f"{seconds} s",
        "is_there_a_difference": True,
        "get_base_units": lambda casino, table, currency: [1, 0.5, 5],
    }
    answers.update(overrides)
    return answers


def install(vt, log, clock=(START, END), fake_scan=True, **rotamat):
    """Replaces the module's host and standard attributes; returns the window."""
    vt.Rotamat = Recorder(log, "Rotamat.", table_answers(**rotamat))
    vt.time = Recorder(log, "time.", {"time": list(clock)})
    window = Window(log)
    vt.Live_Graph = Recorder(log, "Live_Graph.", {"LiveGraph": window})
    vt.datetime = FixedDate
    vt.print = Recorder(log).print
    if fake_scan:
        vt.scan_n_numbers = Recorder(log).scan_n_numbers
    return window


def play(vt, option="option 1", scan_times=0, base_unit=1, initial_balance=100, goal=30, max_loss=100,
         live_stats=False, casino=CASINO, number=None):
    if number is None:
        number = [option, scan_times]
    return vt.Velmar_Trune_Strategy(casino, TABLE, CURRENCY, base_unit, initial_balance, goal, max_loss, number,
                                    TO_ADDR, VERSION, live_stats)


# ---- expected calls ----

def host(op, *args):
    return ("Rotamat." + op, args)


def table_op(op, *args, casino=CASINO):
    return host(op, casino, TABLE, *args)


def sleep(seconds):
    return ("time.sleep", (seconds,))


def scan(balance, scan_times, just_start, initial_balance=100, casino=CASINO):
    return ("scan_n_numbers", (casino, TABLE, CURRENCY, balance, initial_balance, VERSION, scan_times, WINNING,
                               just_start))


def clicks(option, times=1, casino=CASINO):
    """One chip on every position of the option, `times` in a row on each."""
    calls = []
    if option == "option 1":
        for nb in WINNING:
            calls += [table_op("click_on_number", nb, casino=casino), sleep(0.05)] * times
    else:
        for nb1, nb2 in SPLITS:
            calls += [table_op("click_on_cheval", nb1, nb2, casino=casino), sleep(0.05)] * times
    return calls


def select_chip(chip, balance, initial_balance=100, casino=CASINO):
    return table_op("click_at_base_unit", CURRENCY, chip, balance, initial_balance, VERSION, casino=casino)


def placed_old_way(option, stake, balance, initial_balance=100):
    """The default table's placement: one chip of a position's amount on each."""
    positions = 8 if option == "option 1" else 4
    amount = round(stake / positions, 2)
    return [table_op("optimize_bet_placement", CURRENCY, positions, stake, VERSION),
            table_op("find_best_combination", CURRENCY, amount, VERSION),
            select_chip(amount, balance, initial_balance), *clicks(option)]


def settled(casino=CASINO):
    """A spin that closes, reopens and shows its number."""
    return [table_op("bet_time_closed", casino=casino), sleep(0.2), table_op("can_I_bet", casino=casino),
            table_op("result_check", 1, casino=casino)]


def opening(option):
    return [("print", (option,)), ("time.time", ()), table_op("is_light")]


def closing(spins, balances, record, live_stats=False, casino=CASINO):
    """From the close's drawing to the last call; `record` is the saved record
    from the base unit on: base_unit, initial_balance, goal, balance, outcome."""
    base_unit, initial_balance, goal, balance, outcome = record
    calls = []
    if live_stats:
        calls += [("window.update_graph", ("Velmar Trune", spins, balances, 0)), ("window.keep_alive", ())]
    calls += [("time.time", ()), host("format_time", 65), host("save_balance", spins),
              host("save_balance", balances),
              host("save_data", ["05/01/2024", casino, "Velmar Trune", base_unit, initial_balance, goal, balance,
                                 outcome, "65 s"]),
              ("Rotamat.send_email", (casino, TABLE, TO_ADDR, outcome, CURRENCY, base_unit, initial_balance,
                                      balance, goal, "65 s", "Velmar Trune"), {"from_addr": SENDER})]
    if live_stats:
        calls.append(("window.run", ()))
    return calls


def module_entries(exc):
    """The traceback entries the strategy module added, outermost first, as
    function names (each checked to carry the module's file name)."""
    names = []
    tb = exc.__traceback__
    while tb:
        code = tb.tb_frame.f_code
        if code.co_name.startswith("Velmar_Trune."):
            assert code.co_filename == "Velmar_Trune"
            names.append(code.co_name)
        tb = tb.tb_next
    return names


