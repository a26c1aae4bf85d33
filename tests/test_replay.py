"""Velmar_Trune_Odds.play_through, the replay the host asks why play stopped: against the plain-Python
oracle, the strategy's simulator (same seed) and live play on the fake table; and `dev/run simulate`,
which answers with it."""

import math
import random
import re
import signal
import sys

import pytest

import oracle
from conftest import block_growth, finish_child, start_child
from fake_table import install, play

import Velmar_Trune_Odds

replay = Velmar_Trune_Odds.play_through

BIG = dict(max_loss=100000, goal=10 ** 6, max_bet=10 ** 6)


@pytest.mark.parametrize("option, initial, draws, settings, reason, answer", [
    (1, 100, [], {}, "draws ran out", None),                            # play would go on
    (1, 100, [17, 17], {}, "goal reached", "yes"),                      # 128, then 156 >= 150
    (1, 100, [17], dict(goal=28), "goal reached", "yes"),               # 128 reaches 128 exactly
    (1, 100, [17], dict(goal=28.01), "draws ran out", None),            # a cent short goes on
    (1, 100, [], dict(max_loss=5), "loss limit", "no"),                 # the first stake, 8, crosses it
    (1, 12, [0], dict(max_loss=1000), "stake larger than the balance", "no"),  # the loss limit alone goes on
    (1, 12, [0], dict(max_loss=8), "loss limit", "no"),                 # both fail at 4: the loss limit is first
    (1, 100, [], dict(max_bet=1), "table limit", None),                 # 8 / 4 = 2 above 1
    (1, 500, [0] * 11, dict(max_bet=20, max_loss=1000), "draws ran out", None),  # step 11: 80 / 4 = 20, allowed
    (1, 500, [0] * 12, dict(max_bet=20, max_loss=1000), "table limit", None),    # step 12: 104 / 4 = 26
    (1, 100, [], dict(max_bet=1, goal=0), "goal reached", "yes"),       # the goal is tested before the limit
    (1, 100, [], dict(max_bet=1, max_loss=5), "loss limit", "no"),      # and the loss limit before both
    (1, 100000, [0] * 27, BIG, "progression ran out", "no"),
    (1, 100000, [0] * 26 + [8], BIG, "draws ran out", None),            # a win at the last step starts over
    (2, 100000, [0] * 27, BIG, "draws ran out", None),                  # two steps more for splits
    (2, 100000, [0] * 29, BIG, "progression ran out", "no"),
    (2, 100, [8], dict(goal=14), "goal reached", "yes"),                # splits: 100 - 4 + 18
])
def test_stop_reason_follows_the_strategys_order_of_tests(option, initial, draws, settings, reason, answer):
    amounts = dict(base_unit=1, initial_balance=initial, goal=50, max_loss=100, option=option) | settings
    replayed = replay(draws, **amounts)
    assert (replayed["stop_reason"], replayed["answer"]) == (reason, answer)
    assert replayed == oracle.play_through(draws, **amounts)


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((5, 1, 100, 10, 100), {}, TypeError, "'int' object is not iterable"),
    (([0, 37], 1, 100, 10, 100), {}, ValueError, "play_through() draws must be from 0 to 36"),
    (([-1], 1, 100, 10, 100), {}, ValueError, "play_through() draws must be from 0 to 36"),
    (([2**70], 1, 100, 10, 100), {}, ValueError, "play_through() draws must be from 0 to 36"),
    ((["8"], 1, 100, 10, 100), {}, TypeError, "play_through() draws must be ints, not 'str'"),
    (([True], 1, 100, 10, 100), {}, TypeError, "play_through() draws must be ints, not 'bool'"),
    (([8.0], 1, 100, 10, 100), {}, TypeError, "play_through() draws must be ints, not 'float'"),
    (([], 1, 100, 10), {}, TypeError, "play_through() takes at least 5 positional arguments (4 given)"),
    (([], "1", 100, 10, 100), {}, TypeError, "play_through() argument 'base_unit' must be an int or a float, not 'str'"),
    (([], 1, math.nan, 10, 100), {}, ValueError,
     "play_through() argument 'initial_balance' must be a finite amount, not nan"),
    (([], 1, 100, 10, 100), {"max_bet": math.inf}, ValueError,
     "play_through() argument 'max_bet' must be a finite amount, not inf"),
    (([], 1, 2**53 + 1, 10, 100), {}, ValueError, "play_through() argument 'initial_balance' is an int of 2**53 or "
     "more in size, which play computes exactly and these odds cannot: give a smaller amount"),
    (([], 1, 100, 10, 100, 3), {}, ValueError, "play_through() argument 'option' must be 1 or 2, not 3"),
])
def test_argument_errors(args, kwargs, error, text):
    with pytest.raises(error) as excinfo:
        replay(*args, **kwargs)
    assert str(excinfo.value) == text
    assert excinfo.traceback[-1].frame.code.raw.co_name == "Velmar_Trune_Odds.play_through"


# ---- draws taken as play needs them ----

LOSSES_13 = dict(base_unit=1, initial_balance=500, goal=50, max_loss=500)  # the loss limit after 13 losses


def counted_zeros(taken):
    """Zeros for ever, each counted as it is taken; far past any play's end it fails the call rather than fill
    the memory."""
    while True:
        taken.append(0)
        assert len(taken) < 10 ** 6, "drawn far past the end of play"
        yield 0


def test_endless_draws_stop_where_play_stops():
    taken = []
    replayed = replay(counted_zeros(taken), **LOSSES_13)
    assert (replayed["stop_reason"], replayed["draws_used"], len(taken)) == ("loss limit", 13, 13)


@pytest.mark.parametrize("draws, used", [
    ([0] * 13 + [8, 17], 13),
    ([17, 17, "not a draw", 99], 2),    # 528, then 556 reaches 550: what follows is neither read nor checked
])
def test_draws_after_the_end_of_play_stay_unread(draws, used):
    rest = iter(draws)
    assert replay(rest, **LOSSES_13)["draws_used"] == used
    assert list(rest) == draws[used:]


def test_an_error_of_the_draws_midway_reaches_the_caller():
    def failing():
        yield from [0, 0]
        raise LookupError("no third draw")

    with pytest.raises(LookupError, match="^no third draw$"):
        replay(failing(), **LOSSES_13)


# At a base unit far below a cent every stake rounds away: a win keeps the balance as it was, and play over
# wins never ends. After the generator's few draws come those of itertools.repeat, code that never enters the
# interpreter's loop, where signal handlers would otherwise run.
CTRL_C = """
import itertools
import Velmar_Trune_Odds

def started():
    yield from [8] * 10
    print("drawing", flush=True)

try:
    Velmar_Trune_Odds.play_through(itertools.chain(started(), itertools.repeat(8)), 0.0001, 100, 50, 100)
except KeyboardInterrupt:
    print("interrupted")
"""


@pytest.mark.skipif(sys.platform == "win32", reason="a console's Ctrl-C is no signal sent to one process")
def test_ctrl_c_stops_an_endless_play():
    proc = start_child("-c", CTRL_C)
    assert proc.stdout.readline() == "drawing\n"  # the draws are being taken
    proc.send_signal(signal.SIGINT)
    assert finish_child(proc, timeout=120).stdout == "interrupted\n"


def test_repeated_calls_do_not_leak():
    def round_of_calls():
        for args in [([0] * 30, 1, 100000, 10**6, 100000, 2, 40), ([8, "8"], 1, 100, 10, 100), (iter([8]), 1, 100, 10, 100),
                     ([], 1, 100, 10, 100, 3)]:
            try:
                replay(*args)
            except (TypeError, ValueError):
                pass

    rounds = 2000
    assert block_growth(round_of_calls, rounds) < rounds // 2


def random_case(rng):
    """Amounts for one play-through, drawn from the kinds of case where the rules are easy to get wrong."""
    kind = rng.choice(["plain", "loss above balance", "sub-cent", "progression end", "table limit", "splits"])
    base_unit = rng.choice([1, 0.5, 0.1, 0.25, 2, 0.05, 0.15])
    balance = rng.choice([100, 250.5, 1000, 37.37])
    goal = rng.choice([10, 50, 0.01, 123.45, 0])
    max_loss = rng.choice([8, 16, 100, 99.99, balance])
    option, max_bet = 1, None
    if kind == "loss above balance":
        max_loss = balance * rng.choice([2, 10, 1.5])
    elif kind == "sub-cent":
        base_unit = rng.choice([0.001, 0.004, 0.005, 0.0049, 0.011])
        max_loss = rng.choice([balance, balance * 3])
    elif kind == "progression end":
        base_unit, balance, goal, max_loss = rng.choice([0.01, 1]), 100000, 10 ** 6, 100000
    elif kind == "table limit":
        max_bet = rng.choice([2, 2.5, 10, 20, 0.5]) * base_unit * rng.choice([1, 4])
        option = rng.choice([1, 2])
    elif kind == "splits":
        option = 2
    return kind, dict(base_unit=base_unit, initial_balance=balance, goal=goal, max_loss=max_loss, option=option,
                      max_bet=max_bet)


def drawn_with_long_runs(rng, n):
    """Draws where runs of losses long enough to reach the progression's end come up often."""
    draws = []
    while len(draws) < n:
        draws += [0] * rng.choice([0, 1, 5, 26, 27, 28, 29]) + [rng.randint(0, 36) for _ in range(rng.randint(0, 8))]
    return draws[:n]


def test_replay_agrees_with_the_oracle_over_random_cases():
    rng = random.Random(20)
    seen = set()
    for _ in range(600):
        kind, amounts = random_case(rng)
        draws = drawn_with_long_runs(rng, rng.choice([0, 5, 100, 3000]))
        replayed = replay(draws, **amounts)
        assert replayed == oracle.play_through(draws, **amounts), (kind, amounts)
        seen.add(replayed["stop_reason"])
    assert seen == {"goal reached", "loss limit", "stake larger than the balance", "progression ran out",
                    "table limit", "draws ran out"}


SIMULATED = [
    (1, 100, 50, 100), (0.1, 100, 5, 40), (5, 1000, 200, 400), (1, 100, 28, 16),
    (1, 20, 100, 1000),         # a loss limit above the balance
    (0.004, 20, 100, 1000),     # a sub-cent unit
    (0.01, 100000, 10 ** 6, 100000),    # room for the whole progression
]


def generator_after(seed, draws):
    random.seed(seed)
    for _ in range(draws):
        random.randint(0, 36)
    return random.getstate()


@pytest.mark.parametrize("amounts", SIMULATED)
def test_replay_gives_the_simulators_answer_and_draws(vt, amounts):
    base_unit, initial, goal, max_loss = amounts
    for seed in range(25):
        random.seed(seed)
        answer = vt.Velmar_Trune_Simulator(*amounts)
        state = random.getstate()
        random.seed(seed)
        draws = [random.randint(0, 36) for _ in range(20000)]
        replayed = replay(draws, *amounts)
        assert replayed["answer"] == answer, seed
        assert generator_after(seed, replayed["draws_used"]) == state, seed     # the simulator drew as many
        balance = replayed["final_balance"]
        assert (balance >= initial + goal) == (answer == "yes")
        assert balance >= initial - max_loss and balance >= 0


def live(vt, results, base_unit, initial_balance, goal, max_loss, option, max_bet):
    """A live session on the fake table: the balance after each round, the results it read, its outcome."""
    log = []
    install(vt, log, result_check=list(results),
            max_bets=lambda casino, table: [0, 10 ** 9 if max_bet is None else max_bet])
    play(vt, f"option {option}", base_unit=base_unit, initial_balance=initial_balance, goal=goal,
         max_loss=max_loss)
    spins, balances = (call[1][0] for call in log if call[0] == "Rotamat.save_balance")
    outcome = next(call[1][0][7] for call in log if call[0] == "Rotamat.save_data")
    return balances[1:], sum(call[0] == "Rotamat.result_check" for call in log), outcome


def live_case(rng):
    """Amounts for a short live session: sub-cent units, a loss limit above the balance, table limits, splits,
    and room for the whole progression."""
    base_unit = rng.choice([1, 0.5, 0.1, 0.004, 0.005, 0.015])
    stake = 8 * base_unit
    balance = round(stake * rng.choice([3, 10, 25]), 2)
    goal = round(stake * rng.choice([0, 1, 4, 10]), 2)
    max_loss = round(balance * rng.choice([0.5, 1, 3]), 2)
    if rng.random() < 0.2:
        balance, goal, max_loss = round(20000 * base_unit, 2), round(10 ** 5 * base_unit, 2), round(20000 * base_unit, 2)
    max_bet = rng.choice([None, None, base_unit * 2, base_unit * 20, base_unit * 45])
    return dict(base_unit=base_unit, initial_balance=balance, goal=goal, max_loss=max_loss,
                option=rng.choice([1, 2]), max_bet=max_bet)


def test_replay_agrees_with_live_play(vt):
    rng = random.Random(19)
    for _ in range(80):
        amounts = live_case(rng)
        results = drawn_with_long_runs(rng, 3000)
        replayed = replay(results, **amounts)
        assert replayed["stop_reason"] != "draws ran out", amounts
        balances, read, outcome = live(vt, results[:replayed["draws_used"]], **amounts)
        assert (replayed["balances"], replayed["draws_used"]) == (balances, read), amounts
        start = round(amounts["initial_balance"], 2)
        expected = {"goal reached": "Won", "table limit": "Table Limit"}.get(replayed["stop_reason"], "Lost")
        assert outcome == ("Tied" if replayed["final_balance"] == start and expected != "Won" else expected)


# ---- dev/run simulate ----

# Argument sets where the table limit cannot bind: the simulator has none.
@pytest.mark.host
@pytest.mark.parametrize("base_unit, balance, goal, max_loss", [
    (1, 20, 100, 1000),         # the loss limit above the balance: stopped by the stake
    (1, 100, 50, 2000),
    (0.004, 1000, 100, 1000),   # sub-cent units
    (0.001, 20, 5, 20),
    (0.01, 100000, 10 ** 6, 100000),    # the progression runs out
    (1, 100, 50, 16),
])
def test_simulate_answers_as_the_simulator_does(vt, dev_run, base_unit, balance, goal, max_loss):
    for seed in range(50):
        random.seed(seed)
        expected = vt.Velmar_Trune_Simulator(base_unit, balance, goal, max_loss)
        proc = dev_run("simulate", "--base-unit", base_unit, "--balance", balance, "--goal", goal,
                       "--max-loss", max_loss, "--seed", seed)
        printed = proc.stdout
        assert proc.returncode == 0, (seed, printed)
        ending, answer = re.search(r"^one play-through: (reached the goal|stopped at the loss limit|stopped: the next "
                                   r"stake was larger than the balance|lost a whole run of the progression) after "
                                   r"\d+ rounds, \d+ spins .*\n  from the strategy's own simulator, which answered "
                                   r"'(yes|no)'\n", printed, re.M).groups()
        assert answer == expected, seed
        assert (answer == "yes") == (ending == "reached the goal")
