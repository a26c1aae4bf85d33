"""The offline tools as the host sees them: one simulated play-through, the win
probability over 10000 of them, and the base-unit search.

Answers are checked against the plain-Python implementation in
oracle.py, run from the same seed, together with the state the
shared generator is left in."""

import math
import random
from decimal import Decimal
from fractions import Fraction

import pytest

import oracle as ref
from conftest import Recorder

NAN = math.nan


def seeded(seed, fn, *args):
    """fn(*args) from a freshly seeded shared generator: (answer, generator state after)."""
    random.seed(seed)
    answer = fn(*args)
    return answer, random.getstate()


# ---- the simulator ----

SIMULATOR_CASES = {
    "ints": (1, 100, 28, 100),
    "ints, tight loss limit": (1, 100, 50, 16),
    "floats": (0.1, 100, 20, 100),
    "awkward cents": (0.15, 50.555, 3.335, 20.125),
    "mixed int and float": (1, 100.5, 20, 75.25),
    "goal zero": (1, 100, 0, 100),
    "goal negative": (0.5, 100, -3, 100),
    "loss limit below the first stake": (1, 100, 10, 7),
    "loss limit just below the first stake": (0.1, 100, 10, 0.79),
    "loss limit equal to the first stake": (1, 100, 10, 8),
    "NaN goal": (1, 100, NAN, 100),
    "NaN base unit": (NAN, 100, 10, 100),
    "base unit 0": (0, 100, 10, 100),
    "float base unit 0": (0.0, 100.0, 10.0, 100.0),
}


@pytest.mark.parametrize("args", SIMULATOR_CASES.values(), ids=SIMULATOR_CASES.keys())
def test_simulator_answers_as_the_plain_implementation(vt, args):
    for seed in range(40):
        assert seeded(seed, vt.Velmar_Trune_Simulator, *args) == seeded(seed, ref.simulator, *args), seed


@pytest.mark.parametrize("args, expected, draws", [
    ((1, 100, 0, 100), "yes", 0),        # the goal is reached before any stake
    ((1, 100, 10, 7), "no", 0),          # the first stake would cross the loss limit
    ((1, 100, NAN, 100), None, 0),       # every comparison with NaN is false
])
def test_simulator_ends(vt, args, expected, draws):
    random.seed(3)
    assert vt.Velmar_Trune_Simulator(*args) == expected
    after = random.getstate()
    random.seed(3)
    for _ in range(draws):
        random.randint(0, 36)
    assert after == random.getstate()


@pytest.mark.parametrize("args, draws, expected", [
    ((1, 100, 28, 100), [17], "yes"),                  # 100 - 8 + 36 = 128
    ((1, 100, 50, 16), [0, 1], "no"),                  # 84 left, the next 8 would cross 84
    ((1, 100, 4, 100), [0, 1, 2, 8], "yes"),           # three losses of 8, a win at step 3
    ((0.1, 100, 2.8, 100), [31], "yes"),               # 99.2 + 3.6
    ((1, 20000, 10, 20000), [0] * 27, "no"),           # a loss at the last step ends it
])
def test_simulator_scripted_draws(vt, log, args, draws, expected):
    vt.random = Recorder(log, "random.", {"randint": list(draws)})
    assert vt.Velmar_Trune_Simulator(*args) == expected
    assert log == [("random.randint", (0, 36))] * len(draws)


def test_simulator_runs_the_progression_out_with_a_wide_loss_limit(vt):
    # With room for 27 losses in a row and a far goal, a loss at the last
    # step is the only way to "no".
    args = (1, 20000, 500, 20000)
    answers = []
    for seed in range(60):
        mine = seeded(seed, vt.Velmar_Trune_Simulator, *args)
        assert mine == seeded(seed, ref.simulator, *args), seed
        answers.append(mine[0])
    assert "no" in answers and "yes" in answers


@pytest.mark.parametrize("args", [
    (1, Fraction(100), 10, Decimal("50")),         # the loss limit's right side fails after its left side
    (Fraction(1, 10), 100.0, 10, Decimal("50")),
])
def test_simulator_fails_as_the_plain_implementation_with_mixed_number_types(vt, args):
    with pytest.raises(Exception) as mine:
        vt.Velmar_Trune_Simulator(*args)
    with pytest.raises(Exception) as theirs:
        ref.simulator(*args)
    assert (type(mine.value), str(mine.value)) == (type(theirs.value), str(theirs.value))


def test_simulator_keeps_ints_as_ints(vt, monkeypatch):
    # A replaced `round` sees every amount it is asked to round.
    seen = []

    def recording_round(value, digits):
        seen.append(type(value))
        return round(value, digits)

    vt.round = recording_round
    random.seed(1)
    vt.Velmar_Trune_Simulator(1, 100, 30, 100)
    assert seen and set(seen) == {int}
    seen.clear()
    random.seed(1)
    vt.Velmar_Trune_Simulator(0.1, 100, 3, 100)
    assert set(seen) == {float, int}  # balances are floats, the int amounts stay ints


# ---- the win probability ----

WAIT_PROBABILITY = "Please wait while calculating the probability ...\n"


@pytest.mark.parametrize("args", [(1, 100, 10, 100), (0.1, 100, 2, 50), (1, 100.5, 5, 60.25)])
def test_percentage_answers_as_the_plain_implementation(vt, args, capsys):
    mine = seeded(11, vt.Velmar_Trune_Percentage, *args, "user")
    assert mine == seeded(11, ref.percentage, *args)
    assert type(mine[0]) is float
    assert capsys.readouterr().out == WAIT_PROBABILITY


@pytest.mark.parametrize("args, expected", [
    ((1, 100, 0, 100), 100.0),
    ((1, 100, -5, 100), 100.0),
    ((1, 100, 10, 7), 0.0),
    ((0, 100, 10, 100), 0.0),
    ((1, 100, NAN, 100), 0.0),
])
def test_percentage_at_the_ends_is_a_float(vt, args, expected):
    result = vt.Velmar_Trune_Percentage(*args, "user", True)
    assert type(result) is float and result == expected


@pytest.mark.parametrize("extra, printed", [
    ((), WAIT_PROBABILITY),
    ((False,), WAIT_PROBABILITY),
    ((0,), WAIT_PROBABILITY),
    ((True,), ""),
    (("yes",), ""),
])
def test_percentage_waiting_line(vt, capsys, extra, printed):
    vt.Velmar_Trune_Percentage(1, 100, 0, 100, "user", *extra)
    assert capsys.readouterr().out == printed


def test_percentage_prints_before_the_first_simulation(vt, log):
    vt.print = lambda *args: log.append(("print", args))
    vt.Velmar_Trune_Simulator = lambda *args: log.append(("sim", args)) or "no"
    vt.Velmar_Trune_Percentage(1, 100, 10, 100, "user")
    assert log[0] == ("print", ("Please wait while calculating the probability ...",))
    assert log[1:] == [("sim", (1, 100, 10, 100))] * 10000


def test_percentage_truth_test_failing_prints_nothing(vt, capsys):
    class Undecided:
        def __bool__(self):
            raise ZeroDivisionError("undecided")

    with pytest.raises(ZeroDivisionError, match="undecided"):
        vt.Velmar_Trune_Percentage(1, 100, 10, 100, "user", Undecided())
    assert capsys.readouterr().out == ""


def test_percentage_counts_only_yes_from_a_replaced_simulator(vt):
    answers = iter(["yes", "no"] * 5000)
    vt.Velmar_Trune_Simulator = lambda *args: next(answers)
    assert vt.Velmar_Trune_Percentage(1, 100, 10, 100, "user", True) == 50.0

    others = iter(["yes", None, "Yes", 1, "yes "] * 2000)
    vt.Velmar_Trune_Simulator = lambda *args: next(others)
    assert vt.Velmar_Trune_Percentage(1, 100, 10, 100, "user", True) == 20.0


def test_percentage_looks_the_simulator_up_at_every_repetition(vt):
    calls = []

    def first(*args):
        calls.append("first")
        vt.Velmar_Trune_Simulator = second
        return "yes"

    def second(*args):
        calls.append("second")
        return "no"

    vt.Velmar_Trune_Simulator = first
    assert vt.Velmar_Trune_Percentage(1, 100, 10, 100, "user", True) == 0.01
    assert calls == ["first"] + ["second"] * 9999


def test_percentage_stops_at_the_first_failing_simulation(vt):
    calls = []

    def failing(*args):
        calls.append(args)
        if len(calls) == 3:
            raise IndexError("list index out of range")
        return "yes"

    vt.Velmar_Trune_Simulator = failing
    with pytest.raises(IndexError):
        vt.Velmar_Trune_Percentage(1, 100, 10, 100, "user", True)
    assert len(calls) == 3


# ---- the base-unit search ----

WAIT_SEARCH = "Please wait while calculating the optimal base unit ...\n"


def fake_host(vt, log, base_units):
    """A host whose get_base_units answers `base_units` (a sequence, a callable or an exception)."""
    if isinstance(base_units, (list, tuple)):
        units = base_units
        def base_units(*args):
            return units
    vt.Rotamat = Recorder(log, "Rotamat.", {"get_base_units": base_units})


def fake_estimates(vt, log, chances):
    """Replaces the estimate by one that answers chances[base_unit] and logs its arguments."""
    def estimate(*args):
        log.append(("estimate", args))
        return chances[args[0]]
    vt.Velmar_Trune_Percentage = estimate


def test_search_answers_as_the_plain_implementation(vt, log, capsys):
    base_units = [0.1, 0.5, 1, 5]
    fake_host(vt, log, base_units)
    mine = seeded(4, vt.Velmar_Trune_Optimal_Base_Unit, "casino", "table", "EUR", 100, 2, 50, "user")
    assert mine == seeded(4, ref.optimal_base_unit, base_units, 100, 2, 50)
    assert log == [("Rotamat.get_base_units", ("casino", "table", "EUR"))]
    assert capsys.readouterr().out == WAIT_SEARCH


def test_search_estimates_only_units_that_fit(vt, log):
    fake_host(vt, log, [0.1, 0.5, 1, 5])
    fake_estimates(vt, log, {0.1: 12.5, 0.5: 40.0, 1: 33.3})
    assert vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", 100, 2, 50, "user") == (0.5, 40.0)
    assert log == [
        ("Rotamat.get_base_units", ("c", "t", "EUR")),
        ("estimate", (0.1, 100, 2, 50, "user", True)),
        ("estimate", (0.5, 100, 2, 50, "user", True)),
        ("estimate", (1, 100, 2, 50, "user", True)),
    ]


@pytest.mark.parametrize("base_units, amounts, chances, expected, estimated", [
    # ties: the earlier unit in the host's list wins
    ([1, 2, 5], (100, 50, 100), {1: 60.0, 2: 70.0, 5: 70.0}, (2, 70.0), [1, 2, 5]),
    # units equal to the goal, the starting balance, the loss limit still fit
    ([20, 50, 80], (50, 20, 80), {20: 1.0}, (20, 1.0), [20]),
    ([5, 10], (10, 10, 10), {5: 1.0, 10: 2.0}, (10, 2.0), [5, 10]),
    ([2, 3], (100, 50, 2), {2: 9.0}, (2, 9.0), [2]),
    # nothing fits: the host's first unit with 0.0, and no estimate
    ([25, 50, 100], (100, 20, 100), {}, (25, 0.0), []),
    # nothing has a chance: the first unit, even though it does not fit
    ([25, 1, 2], (100, 20, 100), {1: 0.0, 2: 0.0}, (25, 0.0), [1, 2]),
    # a single unit that fits
    ((0.5,), (100, 20, 100), {0.5: 77.7}, (0.5, 77.7), [0.5]),
])
def test_search_choice(vt, log, base_units, amounts, chances, expected, estimated):
    fake_host(vt, log, base_units)
    fake_estimates(vt, log, chances)
    result = vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", *amounts, "user")
    assert result == expected and type(result) is tuple
    assert type(result[1]) is float
    assert result[0] is base_units[base_units.index(expected[0])]
    assert [entry[1][0] for entry in log if entry[0] == "estimate"] == estimated


def test_search_with_no_units_raises_value_error(vt, log, capsys):
    fake_host(vt, log, [])
    with pytest.raises(ValueError):
        vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 100, "user")
    assert capsys.readouterr().out == WAIT_SEARCH


def test_search_over_a_one_pass_iterator_fails_after_the_estimates(vt, log):
    fake_host(vt, log, lambda *args: iter([1, 2]))
    fake_estimates(vt, log, {1: 5.0, 2: 6.0})
    with pytest.raises(TypeError):
        vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 100, "user")
    assert [entry[0] for entry in log] == ["Rotamat.get_base_units", "estimate", "estimate"]


def test_search_with_an_uncomparable_unit_raises_type_error(vt, log):
    fake_host(vt, log, [1, "2", 5])
    fake_estimates(vt, log, {1: 5.0, 5: 6.0})
    with pytest.raises(TypeError, match="'<=' not supported"):
        vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 100, "user")
    assert [entry[0] for entry in log] == ["Rotamat.get_base_units", "estimate"]


def test_search_passes_host_errors_on_after_the_waiting_line(vt, log, capsys):
    fake_host(vt, log, LookupError("no such table"))
    with pytest.raises(LookupError, match="no such table"):
        vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 100, "user")
    assert capsys.readouterr().out == WAIT_SEARCH
