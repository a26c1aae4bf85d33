"""The live session against a recording fake table: the calls it makes, in
order, for whole scripted sessions; its stop rules and outcomes; the records
it stores and mails; its errors."""

from decimal import Decimal
from fractions import Fraction

import pytest

from conftest import block_growth
from oracle import PROGRESSIONS
from fake_table import (CURRENCY, SENDER, VERSION, clicks, closing, host, install, module_entries,
                        opening, placed_old_way, play, scan, select_chip, settled, sleep, table_op)

S = "Stake_us"

PROG1 = PROGRESSIONS[1]


def drawn(spins, balances, stake):
    return [("window.update_graph", ("Velmar Trune", spins, balances, stake)), ("window.keep_alive", ())]


def test_option_1_session_with_window(vt, log):
    window = install(vt, log, is_light=[True, True, False], result_check=[0, 8, 17])
    assert play(vt, "option 1", scan_times=2, live_stats=True) is None
    assert log == [
        *opening("option 1"),
        # muted once, the notice spoken twice 7 seconds apart, then only polled
        table_op("mute"), host("speak_message"), sleep(7), host("speak_message"),
        table_op("is_light"), table_op("is_light"),
        ("Live_Graph.LiveGraph", ("Live Stats", "Velmar Trune", "assets/Rotamat_logo.ico", 100)),
        *drawn([0], [100], 0),
        # first round: scanned before the first placement; 0 loses
        table_op("max_bets"), table_op("can_I_bet"), scan(100, 2, True),
        *placed_old_way("option 1", 8, 100), *settled(),
        # no scan after a loss; 8 wins
        table_op("max_bets"), table_op("can_I_bet"), *drawn([0, 1], [100, 92], 8),
        *placed_old_way("option 1", 8, 92), *settled(),
        # scanned again after the win; 17 wins and reaches the goal of 130
        table_op("max_bets"), table_op("can_I_bet"), *drawn([0, 1, 2], [100, 92, 120], 8), scan(120, 2, 0),
        *placed_old_way("option 1", 8, 120), *settled(),
        *closing([0, 1, 2, 3], [100, 92, 120, 148], (1, 100, 30, 148, "Won"), live_stats=True),
    ]
    # Values keep the types the host is given: just_start True then 0, the
    # position count an int, the opening and closing stakes the int 0.
    assert [type(call[1][-1]) for call in log if call[0] == "scan_n_numbers"] == [bool, int]
    assert {type(call[1][3]) for call in log if call[0] == "Rotamat.optimize_bet_placement"} == {int}
    assert type(window.drawn[0][2]) is int and type(window.drawn[-1][2]) is int
    # one pair of lists for the whole session, the same ones that are stored
    spins, balances = (call[1][0] for call in log if call[0] == "Rotamat.save_balance")
    assert all(xs is spins and ys is balances for xs, ys, _ in window.drawn[1:])


def doubled_at_stake_us(balance):
    """Planner asked twice; chip 0.5 on the four splits, then one double press."""
    return [table_op("optimize_bet_placement", CURRENCY, 4, 4, VERSION, casino="Stake_us")] * 2 + [
        select_chip(0.5, balance, casino="Stake_us"),
        *[call for nb1, nb2 in [(8, 11), (17, 20), (27, 30), (31, 34)]
          for call in (table_op("click_on_cheval", nb1, nb2, casino="Stake_us"), sleep(0.05))],
        sleep(0.5), table_op("click_at_double", 100, VERSION, casino="Stake_us"),
    ]


def test_option_2_session_at_stake_us_without_window(vt, log):
    install(vt, log, result_check=[5, 20, 0],
            optimize_bet_placement=lambda *args: ([0.5, 0], [0, 1]),
            max_bets=[[0, 1], [0, 1], [0, 1], [0, 0.5]])
    play(vt, "option 2", scan_times=1, goal=100, casino="Stake_us")

    def at(op, *args):
        return table_op(op, *args, casino="Stake_us")

    assert log == [
        ("print", ("option 2",)), ("time.time", ()), at("is_light"),
        at("max_bets"), at("can_I_bet"), scan(100, 1, True, casino="Stake_us"),
        *doubled_at_stake_us(100), *settled("Stake_us"),
        at("max_bets"), at("can_I_bet"), *doubled_at_stake_us(96), *settled("Stake_us"),
        at("max_bets"), at("can_I_bet"), scan(110, 1, 0, casino="Stake_us"),
        *doubled_at_stake_us(110), *settled("Stake_us"),
        # a quarter of the stake, 1, is above the table's 0.5
        at("max_bets"),
        *closing([0, 1, 2, 3], [100, 96, 110, 106], (1, 100, 100, 106, "Table Limit"), casino="Stake_us"),
    ]


def test_session_with_the_real_scan(vt, log):
    """The scan reads the history only while just_start is True."""
    install(vt, log, fake_scan=False, result_check=[1, 2, 8, 3, 4, 17],
            get_base_units=[[1, 0.5]], is_there_a_difference=True)
    play(vt, scan_times=2, goal=40)
    history = [table_op("save_last_results"), table_op("can_I_bet"), table_op("is_there_a_difference"),
               table_op("result_check", 1), table_op("result_check", 2)]
    later = [table_op("save_last_results"),
             table_op("can_I_bet"), table_op("is_there_a_difference"), table_op("result_check", 1),
             table_op("get_base_units", CURRENCY), select_chip(0.5, 128), table_op("click_on_black"), sleep(0.1),
             table_op("click_at_undo", 128, 100), table_op("bet_time_closed"),
             table_op("can_I_bet"), table_op("is_there_a_difference"), table_op("result_check", 1)]
    assert log == [
        *opening("option 1"),
        table_op("max_bets"), table_op("can_I_bet"), *history, *placed_old_way("option 1", 8, 100), *settled(),
        table_op("max_bets"), table_op("can_I_bet"), *later, *placed_old_way("option 1", 8, 128), *settled(),
        *closing([0, 1, 2], [100, 128, 156], (1, 100, 40, 156, "Won")),
    ]


# ---- placement ----

def planner(positions, stake, casino="Lumen"):
    return table_op("optimize_bet_placement", CURRENCY, positions, stake, VERSION, casino=casino)


def finder(amount):
    return table_op("find_best_combination", CURRENCY, amount, VERSION)


def double(casino="Lumen"):
    return table_op("click_at_double", 100, VERSION, casino=casino)


@pytest.mark.parametrize("option, casino, base_unit, answers, expected", [
    # chip by chip: each number twice in a row with chip 1, then once with chip 5
    ("option 1", "Lumen", 1, dict(find_best_combination={1: 2, 5: 1}),
     [planner(8, 8), finder(1.0), select_chip(1, 100), *clicks("option 1", times=2), select_chip(5, 100),
      *clicks("option 1")]),
    # the finder is asked for one position's amount, rounded to cents
    ("option 1", "Lumen", 0.1, {}, [planner(8, 0.8), finder(0.1), select_chip(0.1, 100), *clicks("option 1")]),
    ("option 2", "Lumen", 0.1, {}, [planner(4, 0.4), finder(0.1), select_chip(0.1, 100), *clicks("option 2")]),
    # a plan: asked twice, each step's chips before its presses, 0.2 s before each press
    ("option 2", "Lumen", 1, dict(optimize_bet_placement=lambda *a: ([1, 0], [0, 2])),
     [planner(4, 4)] * 2 + [select_chip(1, 100), *clicks("option 2"), sleep(0.2), double(), sleep(0.2), double()]),
    ("option 2", S, 1, dict(optimize_bet_placement=lambda *a: ([1, 0], [0, 2])),
     [planner(4, 4, S)] * 2 + [select_chip(1, 100, casino=S), *clicks("option 2", casino=S), sleep(0.5), double(S),
                               sleep(0.5), double(S)]),
    ("option 1", "Lumen", 1, dict(optimize_bet_placement=lambda *a: ([1], [1])),
     [planner(8, 8)] * 2 + [select_chip(1, 100), *clicks("option 1"), sleep(0.2), double()]),
    # a step of 0 and 0 does nothing; an empty plan places nothing
    ("option 1", "Lumen", 1, dict(optimize_bet_placement=lambda *a: ([0, 2], [0, 0])),
     [planner(8, 8)] * 2 + [select_chip(2, 100), *clicks("option 1")]),
    ("option 1", "Lumen", 1, dict(optimize_bet_placement=lambda *a: ([], [])), [planner(8, 8)] * 2),
])
def test_placement(vt, log, option, casino, base_unit, answers, expected):
    install(vt, log, result_check=[8], **answers)
    play(vt, option, base_unit=base_unit, goal=0.01, casino=casino)
    opened = log.index(table_op("can_I_bet", casino=casino))
    assert log[opened + 1:log.index(table_op("bet_time_closed", casino=casino))] == expected


class Items:
    def __init__(self, *items):
        self._items = items

    def items(self):
        return iter(self._items)


@pytest.mark.parametrize("answers, error, text", [
    (dict(optimize_bet_placement=["plan", ([1],)]), ValueError, "need more than 1 value to unpack"),
    (dict(optimize_bet_placement=["plan", ()]), ValueError, "need more than 0 values to unpack"),
    (dict(optimize_bet_placement=["plan", 5]), TypeError, "cannot unpack non-iterable int object"),
    (dict(optimize_bet_placement=lambda *a: ([1, 1], [0])), IndexError, "list index out of range"),
    (dict(optimize_bet_placement=lambda *a: ([1], ["2"])), TypeError,
     "'str' object cannot be interpreted as an integer"),
    (dict(find_best_combination={1: 1.5}), TypeError, "'float' object cannot be interpreted as an integer"),
    (dict(find_best_combination=Items((1, 1, 1))), ValueError, "too many values to unpack (expected 2)"),
])
def test_placement_errors(vt, log, answers, error, text):
    install(vt, log, **answers)
    with pytest.raises(error) as excinfo:
        play(vt)
    assert str(excinfo.value) == text
    assert module_entries(excinfo.value) == ["Velmar_Trune.Velmar_Trune_Strategy"]
    assert "Rotamat.bet_time_closed" not in [call[0] for call in log]


# ---- stop rules and outcomes ----

def rounds(option, played, initial_balance=100):
    """One round per (balance, stake): stop test, open betting, placement,
    settlement. No scans: these sessions run with a scan count of 0."""
    calls = []
    for balance, stake in played:
        calls += [table_op("max_bets"), table_op("can_I_bet"),
                  *placed_old_way(option, stake, balance, initial_balance), *settled()]
    return calls


TABLE_LIMIT_LOSSES = [(1000 - sum(8 * m for m in PROG1[:i]), 8 * PROG1[i]) for i in range(12)]


@pytest.mark.parametrize("option, amounts, limit, results, played, limit_asked, balances, outcome", [
    # goal: reached exactly, one cent short plays on, 0 stops before any round
    ("option 1", dict(goal=28), 10**6, [8], [(100, 8)], False, [100, 128], "Won"),
    ("option 1", dict(goal=28.01), 10**6, [8, 8], [(100, 8), (128, 8)], False, [100, 128, 156], "Won"),
    ("option 1", dict(goal=0), 10**6, [], [], False, [100], "Won"),
    # loss limit: 60 - 40 is below 100 - 50; a limit below the first stake ties
    ("option 1", dict(base_unit=5, max_loss=50), 10**6, [0], [(100, 40)], False, [100, 60], "Lost"),
    ("option 1", dict(max_loss=5), 10**6, [], [], False, [100], "Tied"),
    # table limit: a quarter of the stake against item 1 of max_bets, for both options
    ("option 1", {}, 1, [], [], True, [100], "Tied"),
    ("option 2", dict(goal=14), 1, [8], [(100, 4)], False, [100, 114], "Won"),
    ("option 1", dict(initial_balance=1000, goal=1000, max_loss=1000), 20, [0] * 12, TABLE_LIMIT_LOSSES, True,
     [b for b, _ in TABLE_LIMIT_LOSSES] + [648], "Table Limit"),
    # option 2: five losses, then a win at step 5 pays 18 × 2; the next stake is 4 again
    ("option 2", dict(goal=5), 10**6, [0, 0, 0, 0, 0, 8, 8],
     [(100, 4), (96, 4), (92, 4), (88, 4), (84, 8), (76, 8), (104, 4)], False,
     [100, 96, 92, 88, 84, 76, 104, 118], "Won"),
    # a stake larger than the balance stops play even inside a wider loss
    # limit, before the goal and table limit are looked at
    ("option 1", dict(initial_balance=10, max_loss=100), 10**6, [0], [(10, 8)], False, [10, 2], "Lost"),
    ("option 1", dict(initial_balance=5, max_loss=100), 10**6, [], [], False, [5], "Tied"),
    # cents: every balance rounded after each change
    ("option 1", dict(base_unit=0.1, initial_balance=10, goal=2), 10**6, [0, 8], [(10, 0.8), (9.2, 0.8)], False,
     [10, 9.2, 12.0], "Won"),
])
def test_stop_rules_and_outcomes(vt, log, option, amounts, limit, results, played, limit_asked, balances,
                                 outcome):
    install(vt, log, result_check=results, max_bets=lambda casino, table: [0, limit])
    settings = dict(initial_balance=100, goal=30, max_loss=100, base_unit=1) | amounts
    play(vt, option, **settings)
    start = settings["initial_balance"]
    record = (settings["base_unit"], start, settings["goal"], balances[-1], outcome)
    final_test = [table_op("max_bets")] if limit_asked else []
    assert log == [*opening(option), *rounds(option, played, start), *final_test,
                   *closing(list(range(len(balances))), balances, record)]


# ---- the two mended faults ----

def test_pass_without_open_betting_places_and_settles_nothing(vt, log):
    install(vt, log, can_I_bet=[False, True, True, False, True, True], result_check=[0, 8])
    play(vt, scan_times=2, goal=20)
    assert log == [
        *opening("option 1"),
        table_op("max_bets"), table_op("can_I_bet"),  # closed: no stake leaves the balance
        table_op("max_bets"), table_op("can_I_bet"), scan(100, 2, True),
        *placed_old_way("option 1", 8, 100), *settled(),
        table_op("max_bets"), table_op("can_I_bet"),
        table_op("max_bets"), table_op("can_I_bet"), *placed_old_way("option 1", 8, 92), *settled(),
        *closing([0, 1, 2], [100, 92, 120], (1, 100, 20, 120, "Won")),
    ]


def test_placed_stake_whose_spin_does_not_close_is_still_deducted(vt, log):
    install(vt, log, bet_time_closed=[False, True], result_check=[8])
    play(vt, scan_times=2, goal=20)
    assert log == [
        *opening("option 1"),
        table_op("max_bets"), table_op("can_I_bet"), scan(100, 2, True),
        *placed_old_way("option 1", 8, 100), table_op("bet_time_closed"),
        # no result read: the same stake again, still scanning, just_start now 0
        table_op("max_bets"), table_op("can_I_bet"), scan(92, 2, 0),
        *placed_old_way("option 1", 8, 92), *settled(),
        *closing([0, 0, 1], [100, 92, 120], (1, 100, 20, 120, "Won")),
    ]


def test_loss_at_the_last_step_ends_the_session_lost(vt, log):
    window = install(vt, log, result_check=[0] * 27)
    play(vt, initial_balance=20000, goal=1000, max_loss=20000, live_stats=True)
    balances = [20000 - sum(8 * m for m in PROG1[:i]) for i in range(28)]
    assert balances[-1] == 2904
    played = [(b, 8 * m) for b, m in zip(balances, PROG1)]
    expected_rounds = rounds("option 1", played[:1], 20000)
    for i, (balance, stake) in enumerate(played[1:], start=1):
        expected_rounds += [table_op("max_bets"), table_op("can_I_bet"), *drawn(list(range(i + 1)), balances[:i + 1],
                                                                               stake)]
        expected_rounds += [*placed_old_way("option 1", stake, balance, 20000), *settled()]
    assert log == [
        *opening("option 1"),
        ("Live_Graph.LiveGraph", ("Live Stats", "Velmar Trune", "assets/Rotamat_logo.ico", 20000)),
        *drawn([0], [20000], 0),
        *expected_rounds,
        *closing(list(range(28)), balances, (1, 20000, 1000, 2904, "Lost"), live_stats=True)]
    assert window.drawn[-1][2] == 0


def test_loss_at_the_last_step_back_at_the_start_is_a_tie(vt, log):
    # 610 wins at step 0 (+28 each) and 4 wins at step 3 (+4 each) put the
    # balance exactly the whole progression (17096) above the start; 27
    # losses then bring it back to the start.
    results = [8] * 610 + [0, 0, 0, 8] * 4 + [0] * 27
    spun = len(results)
    install(vt, log, result_check=results)
    play(vt, initial_balance=100, goal=20000, max_loss=10)
    spins, balances = (call[1][0] for call in log if call[0] == "Rotamat.save_balance")
    assert spins == list(range(spun + 1))
    assert balances[-1] == 100 and max(balances) == 100 + 17096
    assert log[-2:] == closing(spins, balances, (1, 100, 20000, 100, "Tied"))[-2:]
    # no stop test after the last loss
    assert sum(call[0] == "Rotamat.max_bets" for call in log) == spun


def test_mixed_number_types_fail_at_the_loss_limit_as_the_interpreter_does(vt, log):
    install(vt, log)
    with pytest.raises(TypeError, match=r"^unsupported operand type\(s\) for -: 'Fraction' and 'decimal.Decimal'$"):
        play(vt, initial_balance=Fraction(100), max_loss=Decimal("50"))


def test_loss_at_the_last_step_past_the_goal_is_lost(vt, log):
    # A negative base unit turns every loss into a gain: the 27th loss passes
    # the goal, yet the progression has run out.
    install(vt, log, result_check=[0] * 27)
    play(vt, base_unit=-1, initial_balance=100, goal=15000, max_loss=100)
    spins, balances = (call[1][0] for call in log if call[0] == "Rotamat.save_balance")
    assert balances[-2:] == [100 + 8 * (2137 - 485), 100 + 8 * 2137]
    assert log[-2:] == closing(spins, balances, (-1, 100, 15000, 100 + 8 * 2137, "Lost"))[-2:]


@pytest.mark.parametrize("configured, sender", [
    (None, SENDER),
    ("", SENDER),
    ("desk@lumen.example", "desk@lumen.example"),
])
def test_sender_address_is_read_at_the_close(vt, log, monkeypatch, configured, sender):
    monkeypatch.delenv("VELMAR_TRUNE_FROM_ADDR", raising=False)

    def store(record):
        # set only now, after the session's start: read when the report goes out
        if configured is not None:
            monkeypatch.setenv("VELMAR_TRUNE_FROM_ADDR", configured)

    install(vt, log, save_data=store)
    play(vt, goal=0)
    assert log[-1][0] == "Rotamat.send_email" and log[-1][2] == {"from_addr": sender}


# ---- errors ----

class HostFault(Exception):
    pass


def test_unknown_option_fails_at_the_first_stop_test(vt, log):
    install(vt, log)
    with pytest.raises(UnboundLocalError) as excinfo:
        play(vt, option="option 3", live_stats=True)
    assert str(excinfo.value) == "local variable 'bet_amount' referenced before assignment"
    assert module_entries(excinfo.value) == ["Velmar_Trune.Velmar_Trune_Strategy"]
    # the light-state wait and the window come first; nothing after
    assert log == [*opening("option 3"),
                   ("Live_Graph.LiveGraph", ("Live Stats", "Velmar Trune", "assets/Rotamat_logo.ico", 100)),
                   *drawn([0], [100], 0)]


@pytest.mark.parametrize("answers, number, error, text, entries, last_call", [
    (dict(is_light="fault"), None, HostFault, "table gone", [], table_op("is_light")),
    (dict(result_check="fault"), None, HostFault, "table gone", [], table_op("result_check", 1)),
    (dict(send_email="fault"), None, HostFault, "table gone", [], "Rotamat.send_email"),
    # the real scan fails inside: both functions add their entry
    (dict(save_last_results="fault"), ["option 1", 3], HostFault, "table gone", ["Velmar_Trune.scan_n_numbers"],
     table_op("save_last_results")),
    (dict(max_bets=lambda casino, table: [5]), None, IndexError, "list index out of range", [],
     table_op("max_bets")),
    (dict(optimize_bet_placement=["plan", (1, 2, 3)]), None, ValueError,
     "too many values to unpack (expected 2)", [], table_op("optimize_bet_placement", CURRENCY, 8, 8, VERSION)),
    # a scan count that cannot be ordered against 0 fails once betting is open
    ({}, ["option 1", "5"], TypeError, "'>' not supported between instances of 'str' and 'int'", [],
     table_op("can_I_bet")),
])
def test_errors_pass_through_unchanged(vt, log, answers, number, error, text, entries, last_call):
    fault = HostFault("table gone")
    install(vt, log, fake_scan=False, **{op: fault if answer == "fault" else answer for op, answer in answers.items()})
    with pytest.raises(error) as excinfo:
        play(vt, number=number or ["option 1", 0], live_stats=True, goal=100)
    if error is HostFault:
        assert excinfo.value is fault
    assert str(excinfo.value) == text
    assert module_entries(excinfo.value) == ["Velmar_Trune.Velmar_Trune_Strategy", *entries]
    # the session ends at the failing call: nothing stored, mailed or run after it
    assert log[-1] == last_call or log[-1][0] == last_call
    assert ("window.run", ()) not in log


def test_repeated_sessions_do_not_leak(vt, log):
    sessions = [  # fresh answers each time: a raised exception keeps its traceback
        lambda: (dict(result_check=[0, 8, 17]), dict(scan_times=2, live_stats=True)),
        lambda: (dict(result_check=[5, 8], optimize_bet_placement=lambda *a: ([0.5, 0], [0, 1])),
                 dict(option="option 2")),
        lambda: (dict(result_check=[0] * 27), dict(initial_balance=20000, goal=1000, max_loss=20000)),
        lambda: (dict(can_I_bet=[False, True, True], result_check=[8]), dict(goal=20)),
        lambda: (dict(), dict(option="option 3")),
        lambda: (dict(result_check=HostFault("gone")), dict()),
        lambda: (dict(optimize_bet_placement=["plan", (1,)]), dict()),
        lambda: (dict(max_bets=lambda *a: [1]), dict()),
        lambda: (dict(), dict(number=["option 1", "5"])),
    ]

    def all_sessions():
        for session in sessions:
            answers, settings = session()
            log.clear()
            install(vt, log, fake_scan=False, **answers)
            try:
                play(vt, **settings)
            except Exception:
                pass
        log.clear()

    repeats = 200
    # A leak of one object per session would show as len(sessions) * repeats.
    assert block_growth(all_sessions, repeats) < len(sessions) * repeats // 2
