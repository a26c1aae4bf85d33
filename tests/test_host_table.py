"""The simulated table's own rules: chips, plans, clicks, the clock, settlement and its ledger."""

import random
import re
from decimal import Decimal

import pytest

import Rotamat
from Rotamat import Pace, Table, cents

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host

CASINO, NAME = "Demo", "Table 1"
AT = (CASINO, NAME)
DEMO_CHIPS = Rotamat.CASINOS["Demo"].chips["USD"]
STAKE_CHIPS = Rotamat.CASINOS["Stake_us"].chips["USD"]


@pytest.fixture
def table(monkeypatch):
    """A fresh table at its first betting window, on virtual time, installed as the host's."""
    monkeypatch.setattr(Rotamat, "_table", None)
    return Rotamat.configure(casino=CASINO, name=NAME, balance=100, history=[5, 6, 7], results=[17, 0, 11, 2])


def closes_and_reopens(table):
    Rotamat.bet_time_closed(*AT)
    Rotamat.can_I_bet(*AT)
    return table.spins[-1]


def lay(chip, *clicks):
    Rotamat.click_at_base_unit(*AT, "USD", chip, 0, 0, 1)
    for click in clicks:
        click()


def straight(n):
    return lambda: Rotamat.click_on_number(*AT, n)


def split(a, b):
    return lambda: Rotamat.click_on_cheval(*AT, a, b)


# ---------------------------------------------------------------- chips and plans

@pytest.mark.parametrize("amount, chips", [
    (13, DEMO_CHIPS), (485, DEMO_CHIPS), (0.3, DEMO_CHIPS), (2425, DEMO_CHIPS), (0.7, DEMO_CHIPS),
    (30, (1, 10, 25)),            # greedy would take 25 + 5 x 1; 3 x 10 is fewer
    (1.2, STAKE_CHIPS), (4850, STAKE_CHIPS),
])
def test_chip_combination_builds_the_exact_amount_from_listed_chips(amount, chips):
    combination = Rotamat.chip_combination(amount, chips)
    assert set(combination) <= set(chips)
    assert sum(cents(chip) * count for chip, count in combination.items()) == cents(amount)
    assert list(combination) == sorted(combination, reverse=True)
    if chips == (1, 10, 25):
        assert combination == {10: 3}


@pytest.mark.parametrize("amount, chips", [(0.05, DEMO_CHIPS), (0.3, (0.2, 0.5)), (0, DEMO_CHIPS)])
def test_chip_combination_refuses_what_the_chips_cannot_make(amount, chips):
    with pytest.raises(ValueError):
        Rotamat.chip_combination(amount, chips)


@pytest.mark.parametrize("positions, total", [(8, 64), (8, 3880), (4, 16), (4, 1944), (8, 832), (8, 12.8)])
def test_plan_with_doubles_builds_the_amount_and_beats_chip_by_chip(table, positions, total):
    plan = Rotamat.optimize_bet_placement(*AT, "USD", positions, total, 1)
    assert plan != "Old way"
    bets, doubles = plan
    assert len(bets) == len(doubles) and any(doubles)
    per_position = cents(total) / positions
    assert Rotamat.plan_total(bets, doubles) == per_position
    plain = Rotamat.find_best_combination(*AT, "USD", total / positions, 1)
    clicks = positions * sum(1 for b in bets if b) + sum(doubles)
    assert clicks < positions * sum(plain.values())


@pytest.mark.parametrize("positions, total", [(8, 8), (8, 16), (4, 100), (8, 0.8), (8, 4000)])
def test_old_way_when_single_chips_are_cheapest(table, positions, total):
    assert Rotamat.optimize_bet_placement(*AT, "USD", positions, total, 1) == "Old way"


def test_old_way_at_a_table_without_a_double_button(monkeypatch):
    monkeypatch.setattr(Rotamat, "_table", None)
    Rotamat.configure(casino=CASINO, name=NAME, double_button=False)
    assert Rotamat.optimize_bet_placement(*AT, "USD", 8, 64, 1) == "Old way"


def test_carrying_out_a_plan_puts_the_amount_on_every_position(table):
    table.balance = cents(2000)
    bets, doubles = Rotamat.optimize_bet_placement(*AT, "USD", 4, 1944, 1)   # 486 on each split
    for chip, presses in zip(bets, doubles):
        if chip:
            lay(chip, split(8, 11), split(17, 20), split(27, 30), split(31, 34))
        for _ in range(presses):
            Rotamat.click_at_double(*AT, 1000, 1)
    assert table.layout() == {("split", 8, 11): cents(486), ("split", 17, 20): cents(486),
                              ("split", 27, 30): cents(486), ("split", 31, 34): cents(486)}
    assert table.balance == cents(2000 - 1944)


def test_chips_follow_the_currency_and_the_casino(table):
    assert Rotamat.get_base_units(*AT, "USD") == list(DEMO_CHIPS)
    assert Rotamat.get_base_units("Stake_us", "any", "USD") == list(STAKE_CHIPS)
    with pytest.raises(LookupError):
        Rotamat.get_base_units(*AT, "XYZ")
    assert Rotamat.max_bets(*AT)[1] == 500


# ----------------------------------------------------------------- settlement

@pytest.mark.parametrize("chip, clicks, result, balance", [
    (2, [straight(17)], 17, 100 - 2 + 2 * 36),                       # 35 to 1 plus the stake
    (2, [straight(17)], 0, 100 - 2),
    (1, [split(8, 11)], 11, 100 - 1 + 1 * 18),                       # 17 to 1 plus the stake
    (1, [split(8, 11)], 8, 100 - 1 + 1 * 18),
    (1, [split(8, 11)], 14, 100 - 1),
    (0.5, [lambda: Rotamat.click_on_black(*AT)], 2, 100 - 0.5 + 1),  # even money
    (0.5, [lambda: Rotamat.click_on_black(*AT)], 0, 100 - 0.5),
    (1, [straight(n) for n in (8, 11, 17, 20, 27, 30, 31, 34)], 34, 100 - 8 + 36),
    (1, [split(8, 11), split(17, 20), split(27, 30), split(31, 34)], 27, 100 - 4 + 18),
])
def test_a_spin_pays_the_winning_positions_and_keeps_the_rest(monkeypatch, chip, clicks, result, balance):
    monkeypatch.setattr(Rotamat, "_table", None)
    table = Rotamat.configure(casino=CASINO, name=NAME, balance=100, history=[5], results=[result])
    lay(chip, *clicks)
    spin = closes_and_reopens(table)
    assert (spin.result, spin.balance, table.balance) == (result, cents(balance), cents(balance))
    assert spin.stake == cents(chip) * len(clicks)
    assert table.layout() == {}
    assert Rotamat.result_check(*AT, 1) == result


def test_ledger_records_chips_doubles_undos_and_the_settlement(table):
    lay(1, straight(17), split(8, 11))
    Rotamat.click_at_double(*AT, 100, 1)
    Rotamat.click_at_base_unit(*AT, "USD", 0.5, 0, 0, 1)
    Rotamat.click_on_black(*AT)
    Rotamat.click_at_undo(*AT, 0, 0, )          # takes back the black chip
    Rotamat.click_at_undo(*AT, 0, 0)            # takes back the double, not the chips under it
    assert table.layout() == {("straight", 17): cents(1), ("split", 8, 11): cents(1)}
    closes_and_reopens(table)                   # 17 wins the straight-up, the split loses
    rows = [(e.action, e.position, e.amount, e.balance) for e in table.ledger]
    assert rows == [
        ("chip", ("straight", 17), cents(1), cents(99)),
        ("chip", ("split", 8, 11), cents(1), cents(98)),
        ("double", (), cents(2), cents(96)),
        ("chip", ("black",), cents("0.5"), cents("95.5")),
        ("undo", (), cents("0.5"), cents(96)),
        ("undo", (), cents(2), cents(98)),
        ("paid", ("straight", 17), cents(36), cents(134)),
        ("lost", ("split", 8, 11), cents(1), cents(134)),
    ]
    assert {e.spin for e in table.ledger} == {1}
    assert table.account_by_round() == [cents(100), cents(134)]


@pytest.mark.parametrize("setup, click, reason", [
    (lambda t: Rotamat.bet_time_closed(*AT), lambda: lay(1, straight(8)), "betting is closed"),
    (lambda t: None, straight(8), "no chip selected"),
    (lambda t: setattr(t, "balance", cents("0.5")), lambda: lay(1, straight(8)), "not enough money"),
    (lambda t: setattr(t, "limits", (0.1, 1)), lambda: lay(2, straight(8)), "over the table limit"),
    (lambda t: None, lambda: lay(3, straight(8)), "no chip selected"),     # no chip of 3 on the rack
    (lambda t: None, lambda: Rotamat.click_at_double(*AT, 0, 1), "nothing to double"),
    (lambda t: None, lambda: Rotamat.click_at_undo(*AT, 0, 0), "nothing to undo"),
    (lambda t: (setattr(t, "balance", cents(5000)), lay(500, straight(9))),
     lambda: Rotamat.click_at_double(*AT, 0, 1), "over the table limit"),
    (lambda t: lay(100, straight(9)), lambda: Rotamat.click_at_double(*AT, 0, 1), "not enough money"),
])
def test_refused_clicks_move_no_money(table, setup, click, reason):
    setup(table)
    before = (table.balance, table.layout(), len(table.ledger))
    click()
    assert (table.balance, table.layout(), len(table.ledger)) == before
    assert table.events[-1][1] == "refused" and table.events[-1][2]["reason"] == reason


def test_clicks_on_positions_that_are_not_on_the_layout_fail(table):
    Rotamat.click_at_base_unit(*AT, "USD", 1, 0, 0, 1)
    with pytest.raises(ValueError):
        Rotamat.click_on_cheval(*AT, 12, 13)       # 12 ends a row
    with pytest.raises(ValueError):
        Rotamat.click_on_number(*AT, 37)


def test_operations_for_another_table_fail(table):
    with pytest.raises(LookupError):
        Rotamat.can_I_bet("Stake_us", NAME)
    with pytest.raises(LookupError):
        Rotamat.result_check(CASINO, "Table 2", 1)


# ---------------------------------------------------------------- the clock

def test_betting_clock_runs_open_closed_shown_and_draws_at_the_end_of_the_run(table):
    cycle = Pace().cycle
    assert (table.phase(), table.clock.now()) == (Rotamat.OPEN, 0)
    assert Rotamat.bet_time_closed(*AT) is True
    assert (table.phase(), table.clock.now(), table.spins) == (Rotamat.CLOSED, Pace().betting, [])
    table.clock.sleep(Pace().closed)
    assert table.phase() == Rotamat.SHOWN and [s.result for s in table.spins] == [17]
    assert Rotamat.bet_time_closed(*AT) is True and table.clock.now() == Pace().betting + Pace().closed
    assert Rotamat.can_I_bet(*AT) is True
    assert (table.phase(), table.clock.now()) == (Rotamat.OPEN, cycle)
    assert Rotamat.can_I_bet(*AT) is True and table.clock.now() == cycle     # already open: no wait
    table.clock.sleep(3 * cycle)                          # three spins run while nobody looks ...
    assert len(table.spins) == 1
    assert [Rotamat.result_check(*AT, i) for i in (1, 2, 3, 4, 5)] == [2, 11, 0, 17, 7]
    assert [s.number for s in table.spins] == [1, 2, 3, 4]  # ... and are settled at the next look


def test_result_display_difference_follows_new_spins(table):
    Rotamat.save_last_results(*AT)
    assert Rotamat.is_there_a_difference(*AT) is False
    closes_and_reopens(table)
    assert Rotamat.is_there_a_difference(*AT) is True
    Rotamat.save_last_results(*AT)
    assert Rotamat.is_there_a_difference(*AT) is False


def test_history_reads_beyond_the_display_fail(table):
    with pytest.raises(IndexError):
        Rotamat.result_check(*AT, 4)
    with pytest.raises(ValueError):
        Rotamat.result_check(*AT, 0)


def test_light_state_lasts_its_time_and_each_look_takes_a_moment(monkeypatch):
    monkeypatch.setattr(Rotamat, "_table", None)
    table = Rotamat.configure(casino=CASINO, name=NAME, light_seconds=2, light_read=0.5)
    answers = [Rotamat.is_light(*AT) for _ in range(6)]
    assert answers == [True, True, True, True, False, False]
    assert table.clock.now() == 2


# ---------------------------------------------------------------- the wheel

def test_wheel_has_its_own_generator():
    wheel, twin = Rotamat.Wheel(seed=42), Rotamat.Wheel(seed=42)
    random.seed(1)
    draws = [wheel.spin() for _ in range(100)]
    random.seed(2)                                      # the process-wide generator moves ...
    assert draws == [twin.spin() for _ in range(100)]   # ... the table's draws do not
    assert set(draws) <= set(range(37)) and len(set(draws)) > 25

    state = random.getstate()
    table = Table(casino=CASINO, name=NAME, seed=3)     # draws its history and spins ...
    table.clock.sleep(10 * Pace().cycle)
    table.phase()
    assert len(table.spins) == 10
    assert random.getstate() == state                   # ... without touching it


def test_scripted_results_come_first_then_the_seeded_draws():
    wheel = Rotamat.Wheel(seed=5, script=[0, 36])
    plain = Rotamat.Wheel(seed=5)
    assert [wheel.spin() for _ in range(5)] == [0, 36] + [plain.spin() for _ in range(3)]
    with pytest.raises(ValueError):
        Rotamat.Wheel(script=[37])


def test_cents_are_exact():
    assert cents(0.1) + cents(0.2) == cents("0.3")
    assert cents(2.675) == Decimal("2.68") and cents(80) == Decimal("80.00")   # decimal text, not binary
    with pytest.raises(ValueError):
        cents(float("nan"))


class WallClock:
    """A wall clock that moves when something sleeps or takes time on purpose, and a little at every reading:
    the work between two readings takes time, as it does on a real machine."""

    def __init__(self):
        self.now = 1000.0

    def monotonic(self):
        self.now += 0.003
        return self.now

    def time(self):
        return 1.7e9 + self.monotonic()

    def sleep(self, seconds):
        self.now += max(seconds, 0)


def test_a_seed_replays_the_session_and_its_table_time_at_every_pace(monkeypatch, tmp_path, dev_run):
    """The spins, and the one table time the outcome line, the record and the report give, are the same
    whatever the pace and however long the window takes (the strategy reads the table's clock)."""
    import email
    import email.policy

    import Live_Graph
    import records
    from formats import format_time

    wall = WallClock()
    monkeypatch.setattr(Rotamat, "_time", wall)

    class SlowWindow:       # 20 wall seconds to open (80 spins at 0.25 s a spin), a second for each redraw
        mode = "window"

        def __init__(self, *arguments):
            wall.now += 20

        def update_graph(self, *arguments):
            wall.now += 1

        def keep_alive(self):
            wall.now += 1

        def run(self):
            pass

    monkeypatch.setattr(Live_Graph, "LiveGraph", SlowWindow)
    seen = {}
    for pace, stats in [(0, "off"), (0.25, "off"), (0.05, "off"), (0.25, "window"), (1, "window")]:
        data = tmp_path / f"{pace}-{stats}"
        proc = dev_run("--seed", 42, "--option", 2, "--wait", 3, "--pace", pace, "--stats", stats, "--data-dir", data)
        assert proc.returncode == 0, proc.stdout
        session, = records.Records(records.Config(data_dir=data / "Quorvane_Roulette")).sessions()
        report, = (data / "Quorvane_Roulette" / "outbox").glob("*.eml")
        printed = re.search(r"^outcome: .* in (\d+:\d\d:\d\d) table time", proc.stdout, re.M).group(1)
        message = email.message_from_bytes(report.read_bytes(), policy=email.policy.default)
        duration = re.search(r"^Duration: +(\S+)$", message.get_body(("plain",)).get_content(), re.M).group(1)
        assert printed == session["record"][8] == format_time(session["table_seconds"]) == duration, (pace, stats)
        seen[pace, stats] = ([line for line in proc.stdout.splitlines() if line.startswith("spin ")], printed)
    first = seen[0, "off"]
    assert first[1] == "0:38:00" and len(first[0]) == 76            # 76 spins of 30 s
    assert all(found == first for found in seen.values())
