"""The table scan against a recording fake table: the calls of each pass, the
history read of the first pass, the Stake_us variant, and its errors."""

import pytest

from conftest import block_growth
from fake_table import (CASINO, CURRENCY, TABLE, VERSION, WINNING, install, module_entries,
                        select_chip, sleep, table_op)

S = "Stake_us"


def scan(vt, scan_times, just_start, casino=CASINO, categories=WINNING):
    return vt.scan_n_numbers(casino, TABLE, CURRENCY, 92, 100, VERSION, scan_times, categories, just_start)


def at(casino, *ops):
    """Calls without arguments beyond casino and table."""
    return [table_op(op, casino=casino) for op in ops]


def read(position=1, casino=CASINO):
    return table_op("result_check", position, casino=casino)


def touch(chip):
    """The smallest chip on black, taken back at once."""
    return [table_op("get_base_units", CURRENCY), select_chip(chip, 92), table_op("click_on_black"), sleep(0.1),
            table_op("click_at_undo", 92, 100)]


PASS = at(CASINO, "can_I_bet", "is_there_a_difference")
SAVE = at(CASINO, "save_last_results")
CLOSED = at(CASINO, "bet_time_closed")


def stake_us_pass(changed, read_at_change=True):
    calls = at(S, "can_I_bet", "is_there_a_difference")
    if changed:
        calls += at(S, "save_last_results")
        if read_at_change:
            calls.append(read(casino=S))
    return calls


@pytest.mark.parametrize("casino, scan_times, just_start, answers, expected", [
    # first scan, the history outside the watched numbers: read at once, no chip
    (CASINO, 3, True, dict(result_check=[1, 2, 3]), [*SAVE, *PASS, read(1), read(2), read(3)]),
    (CASINO, 3, 1, dict(result_check=[1, 2, 3]), [*SAVE, *PASS, read(1), read(2), read(3)]),
    # the history read stops at a hit and keeps what it counted; then one result per pass
    (CASINO, 3, True, dict(result_check=[1, 8, 4, 5]),
     [*SAVE, *PASS, read(1), read(2), *touch(0.5), *CLOSED, *PASS, read(), *touch(0.5), *CLOSED, *PASS, read()]),
    # the latest result is a hit: nothing counted, one result per pass from then on
    (CASINO, 2, True, dict(result_check=[8, 1, 2]),
     [*SAVE, *PASS, read(), *touch(0.5), *CLOSED, *PASS, read(), *touch(0.5), *CLOSED, *PASS, read()]),
    # only True (or 1) asks for the history
    (CASINO, 1, "True", dict(result_check=[1]), [*SAVE, *PASS, read()]),
    # a later hit empties the count; the chip and undo still follow in that pass
    (CASINO, 2, 0, dict(result_check=[1, 17, 2, 3]),
     [*SAVE, *PASS, read(), *touch(0.5), *CLOSED, *PASS, read(), *touch(0.5), *CLOSED,
      *PASS, read(), *touch(0.5), *CLOSED, *PASS, read()]),
    # the chips are asked afresh in every pass and the smallest is placed
    (CASINO, 1, False, dict(result_check=[8, 8, 1], get_base_units=[[5, 0.5, 1], [2, 1]]),
     [*SAVE, *PASS, read(), *touch(0.5), *CLOSED, *PASS, read(), *touch(1), *CLOSED, *PASS, read()]),
    # Stake_us: the first pass reads only the latest result, later passes only a changed display
    (S, 3, True, dict(result_check=[1, 2, 3], is_there_a_difference=[False, True, False, True]),
     [*at(S, "save_last_results"), *stake_us_pass(False), read(casino=S), *at(S, "bet_time_closed"),
      *stake_us_pass(True), *at(S, "bet_time_closed"), *stake_us_pass(False, False), *at(S, "bet_time_closed"),
      *stake_us_pass(True)]),
    # Stake_us, a new result at every spin: done right after counting the third
    (S, 3, True, dict(result_check=[1, 2, 3]),
     [*at(S, "save_last_results"), *stake_us_pass(True), *at(S, "bet_time_closed"),
      *stake_us_pass(True), *at(S, "bet_time_closed"), *stake_us_pass(True)]),
    # Stake_us: a hit empties the count too
    (S, 2, False, dict(result_check=[1, 8, 2, 3]),
     [*at(S, "save_last_results")] + [*stake_us_pass(True), *at(S, "bet_time_closed")] * 3 + stake_us_pass(True)),
])
def test_scan_calls(vt, log, casino, scan_times, just_start, answers, expected):
    install(vt, log, fake_scan=False, **answers)
    assert scan(vt, scan_times, just_start, casino) is None
    assert log == expected


@pytest.mark.parametrize("scan_times", [0, -1, 0.5, False])
def test_run_shorter_than_one_spin_returns_at_once(vt, log, scan_times):
    install(vt, log, fake_scan=False)
    assert scan(vt, scan_times, True) is None
    assert log == []


class HostFault(Exception):
    pass


@pytest.mark.parametrize("scan_times, categories, answers, error, text, last_call", [
    ("3", WINNING, {}, TypeError, 'can only concatenate str (not "int") to str', PASS[-1]),
    (2.5, WINNING, {}, TypeError, "'float' object cannot be interpreted as an integer", PASS[-1]),
    (2, 5, dict(result_check=[1]), TypeError, "argument of type 'int' is not iterable", read(1)),
    (2, WINNING, dict(result_check=[8], get_base_units=[[]]), ValueError, "min() iterable argument is empty",
     table_op("get_base_units", CURRENCY)),
    (2, WINNING, dict(result_check=[8], click_on_black="fault"), HostFault, "table gone",
     table_op("click_on_black")),
])
def test_scan_errors(vt, log, scan_times, categories, answers, error, text, last_call):
    fault = HostFault("table gone")
    install(vt, log, fake_scan=False, **{op: fault if answer == "fault" else answer for op, answer in answers.items()})
    with pytest.raises(error) as excinfo:
        scan(vt, scan_times, True, categories=categories)
    assert str(excinfo.value) == text
    if error is HostFault:
        assert excinfo.value is fault
    assert module_entries(excinfo.value) == ["Velmar_Trune.scan_n_numbers"]
    assert log[-1] == last_call


def test_repeated_scans_do_not_leak(vt, log):
    calls = [
        lambda: (dict(result_check=[1, 8, 4, 5]), (3, True, CASINO, WINNING)),
        lambda: (dict(result_check=[1, 2]), (2, True, S, WINNING)),
        lambda: ({}, ("3", True, CASINO, WINNING)),
        lambda: ({}, (2.5, True, CASINO, WINNING)),
        lambda: (dict(result_check=[1]), (2, True, CASINO, 5)),
        lambda: (dict(result_check=[8], get_base_units=[[]]), (2, True, CASINO, WINNING)),
        lambda: (dict(result_check=[HostFault("gone")]), (2, True, CASINO, WINNING)),
    ]

    def all_calls():
        for call in calls:
            answers, args = call()
            log.clear()
            install(vt, log, fake_scan=False, **answers)
            try:
                scan(vt, *args)
            except Exception:
                pass
        log.clear()

    repeats = 300
    assert block_growth(all_calls, repeats) < len(calls) * repeats // 2
