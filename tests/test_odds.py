"""Velmar_Trune_Odds: the exact odds against independent figures, a plain-Python
Monte Carlo of the same play-through and the strategy's own simulator; its
frame, arguments and errors."""

import collections
import itertools
import json
import math
import os
import random
import re
import signal
import sys
import sysconfig
import time
import types

import pytest

import oracle
from conftest import BUILD, block_growth, run_child, start_child

import Velmar_Trune_Odds

odds = Velmar_Trune_Odds.odds

ENDINGS = ["p_goal", "p_loss_limit", "p_progression_end", "p_table_limit"]
# expected_spins: expected_rounds under its former name, kept for one release.
KEYS = [*ENDINGS, "expected_final_balance", "expected_rounds", "expected_staked", "expected_progression_starts",
        "expected_spins"]

def monte_carlo(base_unit, initial_balance, goal, max_loss, option=1, max_bet=None, n=10**6, seed=1):
    """`n` play-throughs of the oracle's rules over random spins: the count of each ending, the mean and
    variance of the final balance, of the rounds, of the amount staked and of the progression's starts (the
    first round and each round after a win), and every final balance in play order."""
    rules = oracle.Rules(base_unit, initial_balance, goal, max_loss, option, max_bet)
    endings = {"progression ran out": "p_progression_end", "table limit": "p_table_limit"}
    counts = dict.fromkeys(ENDINGS, 0)
    balances = [0.0, 0.0]  # sum, sum of squares
    round_sums = [0, 0]
    stake_sums = [0.0, 0.0]
    start_sums = [0, 0]
    finals = []
    for reason, answer, balance, rounds, staked, starts in oracle.sampled_play_throughs(n, rules, random.Random(seed)):
        counts[endings.get(reason, "p_goal" if answer == "yes" else "p_loss_limit")] += 1
        finals.append(balance)
        balances[0] += balance
        balances[1] += balance * balance
        round_sums[0] += rounds
        round_sums[1] += rounds * rounds
        stake_sums[0] += staked
        stake_sums[1] += staked * staked
        start_sums[0] += starts
        start_sums[1] += starts * starts
    moments = {}
    for key, (total, squares) in (("expected_final_balance", balances), ("expected_rounds", round_sums),
                                  ("expected_staked", stake_sums), ("expected_progression_starts", start_sums)):
        mean = total / n
        moments[key] = (mean, max(squares / n - mean * mean, 0.0))
    return counts, moments, finals


# ---- the figures ----

@pytest.mark.parametrize("args, expected", [
    ((1, 100, 10, 100), {"p_goal": 0.7857847352359278, "p_loss_limit": 0.21421526476407216,
                         "p_progression_end": 0.0, "p_table_limit": 0.0,
                         "expected_final_balance": 98.74553877004362, "expected_rounds": 4.461661005604238}),
    # Whole cents would give 0.2537: the goal and the loss limit are tested
    # against differences of doubles.
    ((0.2, 123.04, 43.37, 22.4), {"p_goal": 0.24792216545389859}),
])
def test_independent_figures(args, expected):
    answer = odds(*args)
    assert list(answer) == KEYS and all(type(v) is float for v in answer.values())
    assert answer["expected_spins"] == answer["expected_rounds"]
    for key, value in expected.items():
        assert answer[key] == pytest.approx(value, rel=1e-12, abs=1e-15), key


@pytest.mark.statistical
@pytest.mark.parametrize("args, kwargs", [
    ((1, 100, 10, 100), {}),
    ((1, 100, 10, 100), {"option": 2}),
    ((1, 100, 30, 100), {"max_bet": 5}),
    # Room for every step of the splits: wins at steps 15 and 16 return to
    # the cycle's start, any other reaches the goal, and 29 losses in a row
    # end the play-through.
    ((0.01, 150, 0.01, 150), {"option": 2}),
])
def test_monte_carlo_of_the_same_rules_agrees(args, kwargs):
    n = 10**6
    exact = odds(*args, **kwargs)
    counts, moments, _ = monte_carlo(*args, **kwargs, n=n)
    for key in ENDINGS:
        p = exact[key]
        error = math.sqrt(p * (1 - p) / n)
        assert abs(counts[key] / n - p) <= 4 * error, (key, counts[key] / n, p)
    for key, (mean, variance) in moments.items():
        assert abs(mean - exact[key]) <= 4 * math.sqrt(variance / n), (key, mean, exact[key])


@pytest.mark.statistical
@pytest.mark.parametrize("args", [(1, 100, 10, 100), (0.2, 123.04, 43.37, 22.4)])
def test_strategy_simulator_reaches_the_goal_as_often(args):
    import Velmar_Trune

    runs = 30  # estimates of 10000 play-throughs each
    random.seed(2024)
    wins = sum(round(Velmar_Trune.Velmar_Trune_Percentage(*args, "user", True) * 100) for _ in range(runs))
    n = runs * 10000
    p = odds(*args)["p_goal"]
    assert abs(wins / n - p) <= 4 * math.sqrt(p * (1 - p) / n)


@pytest.mark.parametrize("args, kwargs", [
    ((1, 100, 10, 100), {}), ((0.5, 1000, 100, 500), {"option": 2}), ((1, 1000, 100, 500), {"max_bet": 20}),
])
def test_expected_staked_is_37_times_the_expected_loss(args, kwargs):
    # With whole-cent stakes and payouts every spin returns 36/37 of its stake on average, on both options,
    # so over a session the house keeps 1/37 of what was staked.
    answer = odds(*args, **kwargs)
    loss = args[1] - answer["expected_final_balance"]
    assert answer["expected_staked"] == pytest.approx(37 * loss, rel=1e-9)
    assert answer["expected_staked"] > 0


def test_edges():
    assert odds(0, 100, 10, 100)["p_progression_end"] == 1.0  # nothing staked, nothing won
    assert odds(1, 100, 0, 100)["p_goal"] == 1.0  # no spin needed
    assert odds(1, 100, 10, 7)["p_loss_limit"] == 1.0  # the first stake of 8 crosses the limit
    limited = odds(1, 100, 10, 100, 1, 1.99)  # a quarter of the first stake is 2
    assert (limited["p_table_limit"], limited["expected_rounds"]) == (1.0, 0.0)
    assert odds(1.0, 100.0, 10.0, 100.0, max_bet=None) == odds(1, 100, 10, 100)
    assert odds(1, 100, 10, 100, 1, 10**6) == odds(1, 100, 10, 100)
    assert odds(2.0**60, 2.0**66, 2.0**64, 2.0**66)["p_goal"] > 0  # floats beyond whole cents
    # A bool is the int it is, for the amounts and the option alike.
    assert odds(True, 100, 10, 100, True) == odds(1, 100, 10, 100, 1)


def test_probabilities_stay_within_0_and_1():
    # Sums of products round: this case's progression end came to 1.0000000000000226.
    answer = odds(0.00125, 2000, 20, 500, 2, 5)
    assert all(0 <= answer[k] <= 1 for k in ENDINGS)
    assert abs(sum(answer[k] for k in ENDINGS) - 1) <= 1e-12
    assert answer["p_progression_end"] == pytest.approx(1, abs=1e-12)


def test_threads_get_the_same_answers():
    # The work runs with the interpreter's lock released.
    import threading

    cases = [((1, 1000, 200, 1000), {}), ((0.00125, 0.3, 0.05, 0.3), {"option": 2}),
             ((1, 100, 30, 100), {"max_bet": 5})]
    expected = [odds(*a, **k) for a, k in cases]
    mismatches = []

    def work():
        for _ in range(30):
            for (a, k), answer in zip(cases, expected):
                if odds(*a, **k) != answer:
                    mismatches.append(a)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert mismatches == []


# ---- the distribution of one session, and of many ----

distribution = Velmar_Trune_Odds.distribution
sessions = Velmar_Trune_Odds.sessions


@pytest.mark.parametrize("args, kwargs", [
    ((1, 100, 10, 100), {}),
    ((0.2, 123.04, 43.37, 22.4), {}),
    ((1, 100, 30, 100), {"max_bet": 5}),
    ((0, 100, 10, 100), {"option": 2}),  # only the progression's end
    ((1, 100, 0, 100), {}),  # over before it starts
    ((0.00125, 0.3, 0.05, 0.3), {"option": 2}),  # balances that lead back to one another
    ((1.214, 1000, 50, 1000), {"option": 2}),
])
def test_distribution_agrees_with_odds(args, kwargs):
    points = distribution(*args, **kwargs)
    answer = odds(*args, **kwargs)
    balances = [b for b, _ in points]
    assert balances == sorted(set(balances))
    assert all(0 < p <= 1 for _, p in points)
    assert abs(math.fsum(p for _, p in points) - 1) <= 1e-12
    mean = math.fsum(b * p for b, p in points)
    assert mean == pytest.approx(answer["expected_final_balance"], rel=1e-12, abs=1e-12)
    target = round(args[1], 2) + round(args[2], 2)
    assert math.fsum(p for b, p in points if b >= target) == pytest.approx(answer["p_goal"], abs=1e-12)
    whole = all(type(a) is int for a in args)
    assert all(type(b) is (int if whole else float) for b in balances)


@pytest.mark.statistical
@pytest.mark.parametrize("args, kwargs", [((1, 100, 10, 100), {}), ((0.5, 60, 3, 60), {"option": 2, "max_bet": 3})])
def test_distribution_agrees_with_monte_carlo(args, kwargs):
    n = 200_000
    *_, finals = monte_carlo(*args, **kwargs, n=n, seed=7)
    seen = collections.Counter(finals)
    points = dict(distribution(*args, **kwargs))
    assert set(seen) <= set(points)
    for balance, p in points.items():
        assert abs(seen[balance] / n - p) <= 4 * math.sqrt(p * (1 - p) / n) + 1 / n, balance


def convolved(points, count):
    """The total result of `count` sessions, one convolution after another in
    whole cents: {total in cents: probability}."""
    one = {round(result * 100): p for result, p in points}
    total = {0: 1.0}
    for _ in range(count):
        nxt = collections.defaultdict(float)
        for t, q in total.items():
            for b, p in one.items():
                nxt[t + b] += q * p
        total = nxt
    return total


def point_at(total, share):
    cumulative = 0.0
    for t in sorted(total):
        cumulative += total[t]
        if cumulative >= share:
            return t


@pytest.mark.parametrize("args, count", [((1, 100, 10, 100), 1), ((1, 100, 10, 100), 7),
                                         ((0.2, 123.04, 43.37, 22.4), 4), ((0.5, 60, 3, 60, 2, 3), 3)])
def test_sessions_against_repeated_convolution(args, count):
    start = round(args[1], 2)
    points = [(b - start, p) for b, p in distribution(*args)]
    total = convolved(points, count)
    many = sessions(count, *args)
    assert many["p_behind"] == pytest.approx(math.fsum(p for t, p in total.items() if t < 0), abs=1e-12)
    assert many["expected_result"] == pytest.approx(count * math.fsum(r * p for r, p in points), rel=1e-12)
    for key, share in (("p5", 0.05), ("p50", 0.5), ("p95", 0.95)):
        assert round(many[key] * 100) == point_at(total, share), key
    got = {round(t * 100): p for t, p in many["totals"]}
    for t in set(got) | set(total):
        assert abs(got.get(t, 0.0) - total.get(t, 0.0)) <= 1e-12, t


@pytest.mark.parametrize("args", [(1, 100, 10, 100), (0.2, 123.04, 43.37, 22.4), (1.214, 100, 20, 100, 2)])
def test_sessions_give_only_the_totals_sessions_can(args):
    # Every sum of count final balances, and nothing else: no total that
    # only the transform's round-off gives a chance.
    start = round(args[1], 2)
    results = {round((b - start) * 100) for b, _ in distribution(*args)}
    for count in (1, 2):
        totals = [round(t * 100) for t, _ in sessions(count, *args)["totals"]]
        assert totals == sorted({sum(c) for c in itertools.combinations_with_replacement(results, count)})


@pytest.mark.statistical
def test_sessions_against_repeated_simulation():
    args, count, n = (1, 100, 10, 100), 5, 40_000
    *_, finals = monte_carlo(*args, n=count * n, seed=11)
    totals = [sum(finals[i:i + count]) - count * 100 for i in range(0, len(finals), count)]
    many = sessions(count, *args)
    behind = sum(t < 0 for t in totals) / n
    p = many["p_behind"]
    assert abs(behind - p) <= 4 * math.sqrt(p * (1 - p) / n)
    # At p50, the simulated share at or below it reaches a half, and below it does not (within 4 errors).
    error = 4 * math.sqrt(0.25 / n)
    assert sum(t <= many["p50"] for t in totals) / n >= 0.5 - error
    assert sum(t < many["p50"] for t in totals) / n < 0.5 + error
    assert many["expected_result"] == pytest.approx(count * (odds(*args)["expected_final_balance"] - 100))


def test_sessions_arguments():
    assert type(sessions(2, 1, 100, 10, 100)["p50"]) is int  # whole amounts, whole totals
    with pytest.raises(ValueError, match=r"^sessions\(\) argument 'count' must be from 1 to 1000, not 1001$"):
        sessions(1001, 1, 100, 10, 100)
    with pytest.raises(TypeError, match=r"^sessions\(\) argument 'count' must be an int, not 'float'$"):
        sessions(2.0, 1, 100, 10, 100)
    with pytest.raises(TypeError, match=r"^distribution\(\) argument 'option' must be an int, 1 or 2"):
        distribution(1, 100, 10, 100, "2")


# ---- how deep a session dips ----

drawdown = Velmar_Trune_Odds.drawdown


def lowest_balances(*args, negligible=1e-18):
    """The lowest balance of play followed round by round over the oracle's rules: each (balance, step,
    lowest so far) with its chance, until what still plays is below `negligible` a state."""
    rules = oracle.Rules(*args)
    playing = {(rules.start, 0, rules.start): 1.0}
    lowest = collections.Counter()
    while playing:
        following = collections.Counter()
        for (balance, index, low), p in playing.items():
            if rules.stop(balance, index) is not None:
                lowest[low] += p
                continue
            placed = rules.staked(balance, index)
            won = rules.won(placed, index)
            following[won, 0, min(low, won)] += p * 8 / 37
            following[placed, index + 1, min(low, placed)] += p * 29 / 37
        playing = {state: p for state, p in following.items() if p > negligible}
    return lowest


@pytest.mark.parametrize("args", [
    (1, 100, 10, 100),
    (1, 100, 10, 100, 2),
    (0.2, 123.04, 43.37, 22.4),  # limits between the cents of doubles
    (0.013, 3, 1, 3),  # a unit of fractions of a cent
    (0.014, 7.2, 0.2, 7.2, 2),  # wins at steps 15 and 16 lower the balance
    (1, 100, 20, 50, 1, 3),  # the table limit binds
    (0.5, 30, 10, 60),  # a loss limit beyond the balance
])
def test_drawdown_agrees_with_play_round_by_round(args):
    points = drawdown(*args)
    expected = lowest_balances(*args)
    scale = math.fsum(expected.values())
    lows = [low for low, _ in points]
    assert lows == sorted(set(lows)) and lows[-1] <= round(args[1], 2)
    assert set(expected) <= set(lows)  # a low round by round lets go of may be missing there, no other
    for low, p in points:
        assert p == pytest.approx(expected.get(low, 0.0) / scale, abs=1e-12), low
    assert abs(math.fsum(p for _, p in points) - 1) <= 1e-12
    whole = all(type(a) is int for a in args[:4])
    assert all(type(low) is (int if whole else float) for low in lows)
    # Every final balance lies at or above the lowest: the lowest is below any amount at least as often.
    finals = distribution(*args)
    for low, _ in points:
        assert math.fsum(p for b, p in points if b <= low) >= math.fsum(p for b, p in finals if b <= low) - 1e-12


@pytest.mark.statistical
@pytest.mark.parametrize("args", [(1, 100, 10, 100), (0.5, 60, 3, 60, 2, 3)])
def test_drawdown_mean_against_monte_carlo(args):
    n = 200_000
    rng = random.Random(7)
    lows = []
    for _ in range(n):
        draws = iter(lambda: rng.randint(0, 36), None)
        lows.append(min([round(args[1], 2), *oracle.play_through(draws, *args)["balances"]]))
    mean = math.fsum(lows) / n
    error = math.sqrt(math.fsum((x - mean) ** 2 for x in lows) / (n - 1) / n)
    exact = math.fsum(low * p for low, p in drawdown(*args))
    assert abs(mean - exact) <= 4 * error, (mean, exact, error)


# ---- how long one bankroll lasts ----

bankroll = Velmar_Trune_Odds.bankroll


def played_out(bank, count, args, target=None):
    """Sessions from `bank` played one at a time over distribution()'s final balances, every
    bankroll kept in cents with its chance: (final bankrolls, chance ruined by each session,
    sessions played)."""
    start = round(round(args[1], 2) * 100)
    one = {round(b * 100) - start: p for b, p in distribution(*args)}
    def stops(b):
        return b < start or (target is not None and b >= round(target * 100))
    playing, finals, ruined_by, played = {round(bank * 100): 1.0}, collections.defaultdict(float), [], 0.0
    for _ in range(count):
        nxt = collections.defaultdict(float)
        for b, q in playing.items():
            if stops(b):
                finals[b] += q
                continue
            played += q
            for result, p in one.items():
                (finals if stops(b + result) else nxt)[b + result] += q * p
        playing = nxt
        ruined_by.append(math.fsum(p for b, p in finals.items() if b < start))
    for b, q in playing.items():
        finals[b] += q
    return finals, ruined_by, played


@pytest.mark.parametrize("bank, count, args, target", [
    (300, 12, (1, 100, 10, 100), None),
    (250, 20, (1, 100, 10, 100, 2), 400),
    (400, 9, (0.2, 123.04, 43.37, 22.4), 600),  # results off the cents of the unit
    (60, 6, (0.014, 20, 5, 20, 2), None),  # wins that can lower the balance
    (200, 15, (0.5, 60, 3, 60, 2, 3), None),  # a binding table limit
    (120, 10, (0.25, 50, 20, 80), 200),  # a loss limit above the balance
    (40, 8, (0.013, 15, 4, 10), 55.5),  # a sub-cent unit
    (99.99, 5, (1, 100, 10, 100), 200),  # below the balance: no session
    (200, 5, (1, 100, 10, 100), 200),  # at the target: no session
])
def test_bankroll_against_sessions_played_out(bank, count, args, target):
    finals, ruined_by, played = played_out(bank, count, args, target)
    start = round(args[1], 2)
    answer = bankroll(bank, count, *args, target=target)
    got = {round(b * 100): p for b, p in answer["bankrolls"]}
    assert [b for b, _ in answer["bankrolls"]] == sorted(b for b, _ in answer["bankrolls"])
    assert set(got) <= set(finals)  # no bankroll that sessions cannot leave
    for b in set(got) | set(finals):
        assert abs(got.get(b, 0.0) - finals[b]) <= 1e-12, b
    assert answer["p_ruin"] == pytest.approx(math.fsum(p for b, p in finals.items() if b < start * 100), abs=1e-12)
    reached = 0.0 if target is None else math.fsum(p for b, p in finals.items() if b >= target * 100)
    assert answer["p_target"] == pytest.approx(reached, abs=1e-12)
    assert answer["p_ruin_by_session"] == pytest.approx(ruined_by, abs=1e-12)
    assert answer["expected_sessions"] == pytest.approx(played, rel=1e-12, abs=1e-12)
    mean = math.fsum(b / 100 * p for b, p in finals.items())
    assert answer["expected_final_bankroll"] == pytest.approx(mean, rel=1e-12)
    for key, share in (("p5", 0.05), ("p50", 0.5), ("p95", 0.95)):
        assert round(answer[key] * 100) == point_at(finals, share), key
    whole = all(type(a) is int for a in (bank, *args[:4])) and type(target) in (int, type(None))
    assert all(type(b) is (int if whole else float) for b, _ in answer["bankrolls"])


@pytest.mark.parametrize("args", [(1, 100, 10, 100), (0.014, 20, 5, 20, 2), (0.2, 123.04, 43.37, 22.4),
                                  (0.5, 60, 3, 60, 2, 3)])
def test_one_session_from_one_balance_is_ruined_as_often_as_it_ends_behind(args):
    answer = bankroll(args[1], 1, *args)
    assert answer["p_ruin"] == sessions(1, *args)["p_behind"]  # exactly: the same sum of the same chances
    assert answer["p_ruin_by_session"] == [answer["p_ruin"]] and answer["expected_sessions"] == 1


@pytest.mark.statistical
def test_bankroll_against_sampled_play_throughs():
    # One session from one balance, then ten from three balances with a
    # target, each session a play-through of the oracle's own rules.
    args, n = (1, 100, 10, 100), 200_000
    *_, finals = monte_carlo(*args, n=n, seed=13)
    p = bankroll(100, 1, *args)["p_ruin"]
    assert abs(sum(b < 100 for b in finals) / n - p) <= 4 * math.sqrt(p * (1 - p) / n)

    draws, walks = iter(finals), 20_000
    ruined = reached = 0
    for _ in range(walks):
        bank = 300
        for _ in range(10):
            if bank < 100 or bank >= 400:
                break
            bank += next(draws) - 100
        ruined += bank < 100
        reached += bank >= 400
    answer = bankroll(300, 10, *args, target=400)
    for seen, p in ((ruined, answer["p_ruin"]), (reached, answer["p_target"])):
        assert abs(seen / walks - p) <= 4 * math.sqrt(p * (1 - p) / walks)


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((100, 0, 1, 100, 10, 100), {}, ValueError, "bankroll() argument 'count' must be from 1 to 1000, not 0"),
    ((100, 1001, 1, 100, 10, 100), {}, ValueError, "bankroll() argument 'count' must be from 1 to 1000, not 1001"),
    ((100, 2.0, 1, 100, 10, 100), {}, TypeError, "bankroll() argument 'count' must be an int, not 'float'"),
    (("100", 2, 1, 100, 10, 100), {}, TypeError, "bankroll() argument 'bankroll' must be an int or a float, not 'str'"),
    ((math.nan, 2, 1, 100, 10, 100), {}, ValueError, "bankroll() argument 'bankroll' must be a finite amount, not nan"),
    ((2**53, 2, 1, 100, 10, 100), {}, ValueError,
     "bankroll() argument 'bankroll' is an int of 2**53 or more in size, which play computes exactly and these "
     "odds cannot: give a smaller amount"),
    ((100, 2, 1, 100, 10, 100), {"target": math.inf}, ValueError,
     "bankroll() argument 'target' must be a finite amount, not inf"),
    ((100, 2, 1, 100, 10, 100), {"target": "200"}, TypeError,
     "bankroll() argument 'target' must be an int or a float, not 'str'"),
    # the case's arguments as odds() refuses them
    ((100, 2, 1, 100, 10, 100, 3), {}, ValueError, "bankroll() argument 'option' must be 1 or 2, not 3"),
    ((100, 2, 1, 100, math.inf, 100), {}, ValueError, "bankroll() argument 'goal' must be a finite amount, not inf"),
    ((100, 2, 1, 100, 10), {}, TypeError, "bankroll() takes at least 6 positional arguments (5 given)"),
    ((100, 2, 1, 100, 10, 100), {"targets": 5}, TypeError, "bankroll() got an unexpected keyword argument 'targets'"),
    ((100, 2, 1e307, 100, 10, 100), {}, ValueError, "bankroll() amounts too large: a stake or balance would overflow"),
])
def test_bankroll_argument_errors(args, kwargs, error, text):
    with pytest.raises(error) as excinfo:
        bankroll(*args, **kwargs)
    assert str(excinfo.value) == text
    assert odds_entries(excinfo) == ["Velmar_Trune_Odds.bankroll"]


# ---- memory and Ctrl-C, in a child process ----

CHILD = """
import resource, sys
sys.path.insert(0, {odds_dir!r})
import Velmar_Trune_Odds
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print("start", flush=True)
try:
    Velmar_Trune_Odds.{call}
    print("answered")
except KeyboardInterrupt:
    print("interrupted")
except ValueError as exc:
    print(exc)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
"""


def child(call, env=None):
    code = CHILD.format(odds_dir=str(BUILD / "odds"), call=call)
    return start_child("-c", code, env=env, stderr=None)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="peak memory from getrusage in kilobytes")
@pytest.mark.parametrize("call, estimated", [
    # The estimate refuses before any work (but a small session's, solved
    # first): the solve itself,
    ("odds(0.01, 100000, 1000000, 100000)", True),
    # the list a call returns, with the interpreter's objects for its points,
    # where the solve and the transforms alone would fit (375,000 final
    # balances; 301,613 totals, after the session of 2,591 final balances),
    ("distribution(0.01, 15000, 15000, 15000)", True),
    ("sessions(44, 0.01, 1000, 100, 1000)", True),
    # the sessions' transforms, before the one session is solved.
    ("sessions(100, 0.001, 10000, 10000, 10000)", True),
    # the lowest balances' chain and its levels.
    ("drawdown(0.01, 10000, 10000, 10000)", True),
    # the bankroll's walk, its window and its list, before the one session is solved.
    ("bankroll(5000, 1000, 0.01, 1000, 100, 1000)", True),
    # Stakes below 0 raise the balance on a loss: no estimate before the
    # work, whose growth reaches the budget.
    ("odds(-0.01, 10000, 5000, 10000, 2)", False),
])
def test_refused_within_the_budget(call, estimated):
    # The budget holds the calls, with the interpreter, to 48 MB; built with AddressSanitizer, where the
    # interpreter is not counted, to 40, which leaves the calls about as much.
    budget = 40 if os.environ.get("VELMAR_SANITIZED") else 48
    proc = child(call, {"VELMAR_ODDS_MAX_MB": str(budget)})
    out, _ = proc.communicate(timeout=300)
    start, message, grown = out.splitlines()
    refusal = re.fullmatch(
        rf"{call.split('(')[0]}\(\) cannot solve this case within its memory: it (?:would need about (\d+) MB, more "
        rf"than|needs more than) the (\d+) MB left of the {budget} MB budget; choose a smaller goal or loss limit "
        r"relative to the base unit, a base unit of whole cents, or the 10,000-play estimate "
        r"\(Velmar_Trune_Percentage\)", message)
    assert refusal, message
    needed, left = refusal.groups()
    assert 0 < int(left) < budget and (needed is not None) == estimated
    if estimated:  # none of the work, or a sliver, was done
        assert int(needed) > int(left) and int(grown) < 4 << 20
    else:
        assert int(grown) < (int(left) + 1) << 20


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the child's CPU time from /proc")
@pytest.mark.parametrize("call", [
    "odds(0.0294, 10000, 10000, 10000, 2)",  # a second of work and more
    "distribution(0.0294, 10000, 10000, 10000, 2)",
    "sessions(480, 0.01, 1000, 100, 1000)",  # transforms of 4 million places, and a list of 3.3 million
    "drawdown(0.1, 10000, 10000, 10000, 2)",  # seconds of levels
    "bankroll(2000, 1000, 0.1, 1000, 100, 500)",  # a thousand sessions, each by transforms
])
def test_ctrl_c_stops_a_long_solve(call):
    proc = child(call)
    assert proc.stdout.readline() == "start\n"
    started = cpu_seconds(proc.pid)
    while cpu_seconds(proc.pid) < started + 0.3:  # well into the solve
        time.sleep(0.01)
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=120)
    assert out.splitlines()[0] == "interrupted"


# ---- arguments and errors ----

def odds_entries(excinfo):
    tb = excinfo.value.__traceback__
    entries = []
    while tb:
        code = tb.tb_frame.f_code
        if code.co_filename == "Velmar_Trune_Odds":
            entries.append(code.co_name)
        tb = tb.tb_next
    return entries


BIG_INT = ("odds() argument '{}' is an int of 2**53 or more in size, which play computes exactly and these "
           "odds cannot: give a smaller amount")
INTS_REACH = ("odds() amounts with ints reach 2**53 or more in play (balance, goal, loss limit and payouts), "
              "which play computes exactly and these odds cannot: give smaller amounts")


ARGUMENT_ERRORS = [
    ((1, 100, 10), {}, TypeError, "odds() takes at least 4 positional arguments (3 given)"),
    (range(7), {}, TypeError, "odds() takes at most 6 positional arguments (7 given)"),
    ((1, 100, 10, 100), {"options": 2}, TypeError, "odds() got an unexpected keyword argument 'options'"),
    ((1, 100, 10, 100, 2), {"option": 2}, TypeError, "odds() got multiple values for keyword argument 'option'"),
    (("1", 100, 10, 100), {}, TypeError, "odds() argument 'base_unit' must be an int or a float, not 'str'"),
    ((1, 100, 10, 100, 1, "5"), {}, TypeError, "odds() argument 'max_bet' must be an int or a float, not 'str'"),
    ((1, math.nan, 10, 100), {}, ValueError, "odds() argument 'initial_balance' must be a finite amount, not nan"),
    ((1, 100, math.inf, 100), {}, ValueError, "odds() argument 'goal' must be a finite amount, not inf"),
    ((1, 100, 10, 100), {"max_bet": -math.inf}, ValueError,
     "odds() argument 'max_bet' must be a finite amount, not -inf"),
    # Ints the play-through computes exactly, where floats would round.
    ((1, 100, 10, 10**400), {}, ValueError, BIG_INT.format("max_loss")),
    ((1, 2**53 + 1, 10, 100), {}, ValueError, BIG_INT.format("initial_balance")),
    ((1, 2**60, 10, 100), {}, ValueError, BIG_INT.format("initial_balance")),
    ((1, 2**53 - 1, 10, 100), {}, ValueError, INTS_REACH),
    ((0.5, 2**52, 2**52, 100), {}, ValueError, INTS_REACH),
    ((1, 100, 10, 100, 3), {}, ValueError, "odds() argument 'option' must be 1 or 2, not 3"),
    ((1, 100, 10, 100, False), {}, ValueError, "odds() argument 'option' must be 1 or 2, not False"),
    ((1, 100, 10, 100, 2**70), {}, ValueError, f"odds() argument 'option' must be 1 or 2, not {2**70}"),
    ((1, 100, 10, 100, 1.0), {}, TypeError, "odds() argument 'option' must be an int, 1 or 2, not 'float'"),
    ((1, 100, 10, 100, "1"), {}, TypeError, "odds() argument 'option' must be an int, 1 or 2, not 'str'"),
    ((1, 100, 10, 100, None), {}, TypeError, "odds() argument 'option' must be an int, 1 or 2, not 'NoneType'"),
    ((1e307, 100, 10, 100), {}, ValueError, "odds() amounts too large: a stake or balance would overflow"),
]


@pytest.mark.parametrize("function", ["odds", "drawdown"])
@pytest.mark.parametrize("args, kwargs, error, text", ARGUMENT_ERRORS)
def test_argument_errors(function, args, kwargs, error, text):
    with pytest.raises(error) as excinfo:
        getattr(Velmar_Trune_Odds, function)(*args, **kwargs)
    assert str(excinfo.value) == text.replace("odds()", f"{function}()")
    assert odds_entries(excinfo) == [f"Velmar_Trune_Odds.{function}"]


def test_keywords_fill_the_parameters():
    assert odds(max_bet=5, option=2, max_loss=100, goal=30, initial_balance=100, base_unit=1) == \
        odds(1, 100, 30, 100, 2, 5)


# ---- the module ----

def test_module_frame():
    import inspect

    assert Velmar_Trune_Odds.__doc__ is None
    assert [n for n in vars(Velmar_Trune_Odds) if not n.startswith("__")] == ["odds", "distribution", "sessions",
                                                                               "sessions_that_fit", "drawdown",
                                                                               "bankroll", "play_through"]
    assert type(odds) is types.BuiltinFunctionType
    assert (odds.__name__, odds.__module__) == ("odds", "Velmar_Trune_Odds")
    amounts = "base_unit, initial_balance, goal, max_loss, option=1, max_bet=None"
    for fn, parameters in [(odds, amounts), (Velmar_Trune_Odds.distribution, amounts),
                           (Velmar_Trune_Odds.sessions, "count, " + amounts),
                           (Velmar_Trune_Odds.sessions_that_fit, "count, " + amounts), (drawdown, amounts),
                           (bankroll, "bankroll, count, " + amounts + ", target=None"),
                           (Velmar_Trune_Odds.play_through, "draws, " + amounts)]:
        assert type(fn) is types.BuiltinFunctionType and fn.__module__ == "Velmar_Trune_Odds"
        assert str(inspect.signature(fn)) == f"({parameters})"
        assert fn.__doc__.split("\n")[0]  # a text of its own, after the signature
    built = BUILD / "odds" / ("Velmar_Trune_Odds" + sysconfig.get_config_var("EXT_SUFFIX"))
    assert built.is_file()
    if sys.platform.startswith("linux"):
        out = run_child("nm", "-D", "--defined-only", built, command=True, sanitizers=False).stdout
        assert {line.split()[-1] for line in out.splitlines() if len(line.split()) == 3} == \
            {"PyInit_Velmar_Trune_Odds"}
    import importlib
    assert importlib.import_module("Velmar_Trune_Odds") is Velmar_Trune_Odds


def test_repeated_calls_do_not_leak():
    calls = [
        lambda: odds(1, 100, 10, 100, 2, 5),
        lambda: odds(1, 100, 10, 100, option=3),
        lambda: odds(1, 2**53 + 1, 10, 100),
        lambda: odds(1, 100, 10, 100, "1"),
        lambda: Velmar_Trune_Odds.distribution(0.00125, 0.3, 0.05, 0.3, 2),
        lambda: Velmar_Trune_Odds.sessions(3, 1, 100, 10, 100),
        lambda: Velmar_Trune_Odds.bankroll(300, 5, 1, 100, 10, 100, target=400),
        lambda: Velmar_Trune_Odds.bankroll(300, 5, 1, 100, 10, 100, target="400"),
        lambda: odds("1", 100, 10, 100),
        lambda: odds(0.00125, 0.3, 0.05, 0.3, 2),  # balances that lead back to one another
        lambda: odds(1e307, 100, 10, 100),
    ]

    def round_of_calls():
        for fn in calls:
            try:
                fn()
            except (TypeError, ValueError):
                pass

    rounds = 2000
    assert block_growth(round_of_calls, rounds) < rounds // 2


# ---- the host's commands ----

@pytest.mark.host
def test_host_odds_json_prints_only_the_answer(dev_run, tmp_path):
    proc = dev_run("odds", "--base-unit", 1, "--balance", 100, "--goal", 30, "--max-loss", 100,
                   "--option", 2, "--max-bet", 5, "--json")
    status, out = proc.returncode, proc.stdout
    assert status == 0 and proc.stderr == ""
    answer = json.loads(out)
    exact = odds(1, 100, 30, 100, 2, 5)
    assert {key: answer[key] for key in KEYS if key != "expected_spins"} == {key: exact[key] for key in KEYS
                                                                           if key != "expected_spins"}
    assert out.count("\n") == 1 and answer["expected_spins"] > answer["expected_rounds"]   # the spins waited too
    assert (answer["version"], answer["inputs"]["option"], answer["inputs"]["max_bet"]) == (2, 2, 5)
    assert answer["expected_loss"] == pytest.approx(100 - answer["expected_final_balance"])


@pytest.mark.host
def test_host_odds_report_and_chart(dev_run, tmp_path):
    import xml.etree.ElementTree as ET

    amounts = ("--base-unit", 1, "--balance", 100, "--goal", 10, "--max-loss", 100)
    proc = dev_run("odds", *amounts)
    status, out = proc.returncode, proc.stdout
    assert status == 0
    assert not (tmp_path / "Quorvane_Roulette").exists() and proc.stderr == ""    # no chart unless asked
    chart = tmp_path / "odds.svg"
    proc = dev_run("odds", *amounts, "--chart", chart)
    status, out = proc.returncode, proc.stdout
    assert status == 0
    lines = out.splitlines()
    assert lines[1:3] == ["  each ending (exact computation): goal reached 78.58%, loss limit 21.42%, "
                          "progression end 0.00%, table limit 0.00%",
                          "  a session on average: expected loss 1.25 USD, expected amount staked 46.42 USD, "
                          "the house's share 2.70%"]
    assert re.fullmatch(r"  its expected length: 4\.46 rounds, \d+\.\d\d spins, 0:\d\d:\d\d table time", lines[3])
    assert f"chart: {chart}" in proc.stderr.splitlines()  # where the chart went: a host message
    bars = {r.get("data-ending"): float(r.get("width"))
            for r in ET.parse(chart).getroot().iter("{http://www.w3.org/2000/svg}rect") if r.get("data-ending")}
    assert list(bars) == ENDINGS
    assert bars["p_goal"] / bars["p_loss_limit"] == pytest.approx(0.7857847352 / 0.2142152648, rel=1e-3)
    texts = {}
    for t in ET.parse(chart).getroot().iter("{http://www.w3.org/2000/svg}text"):
        texts[t.get("class")] = " ".join(filter(None, [texts.get(t.get("class")), t.text]))
    assert texts["expected-loss"].startswith("expected loss per session 1.25 USD (final balance 98.75 USD on average)")


@pytest.mark.host
def test_host_best_unit_exact_ranks_the_chips(dev_run, tmp_path):
    proc = dev_run("best-unit", "--exact", "--balance", 100, "--goal", 10, "--max-loss", 60)
    status, out = proc.returncode, proc.stdout
    assert status == 0
    rows = [line.split() for line in out.splitlines()[2:] if line.split()[0].isdigit()]
    chances = {float(r[1]): float(r[3].rstrip("%")) for r in rows}
    assert [float(r[1]) for r in rows] == sorted(chances, key=lambda u: -chances[u])
    for unit, chance in chances.items():
        assert chance == pytest.approx(odds(unit, 100, 10, 60, 1, 500)["p_goal"] * 100, abs=5e-3)
    assert "too large for these amounts: 25.00 USD, 100.00 USD, 500.00 USD" in out
    best = max(chances, key=chances.get)
    assert out.splitlines()[-1].startswith(f"best base unit: {best:.2f} USD (")


@pytest.mark.host
def test_host_odds_refusal_is_one_line(dev_run, tmp_path):
    proc = dev_run("odds", "--base-unit", 1e307, "--balance", 10, "--goal", 1, "--max-loss", 10)
    status, out = proc.returncode, proc.stdout
    assert (status, out) == (2, "")
    assert proc.stderr.splitlines() == ["dev/run: error: argument --base-unit: must be at most 1,000,000,000: "
                                        "1e+307; see 'dev/run odds --help'"]

@pytest.mark.host
def test_host_odds_sessions(dev_run, tmp_path):
    amounts = ["--base-unit", 1, "--balance", 100, "--goal", 10, "--max-loss", 100]
    many = sessions(30, 1, 100, 10, 100)
    proc = dev_run("odds", *amounts, "--sessions", 30, "--max-bet", "none", "--json")
    status, out = proc.returncode, proc.stdout
    assert status == 0
    answer = json.loads(out)
    expected = {**odds(1, 100, 10, 100), "sessions": 30, "sessions_refused": None, "sessions_fit": None,
                **{k: many[k] for k in ("p_behind", "expected_result", "p5", "p50", "p95")}}
    del expected["expected_spins"]      # the host's counts the spins waited as well
    assert {key: answer[key] for key in expected} == expected

    chart = tmp_path / "odds.svg"
    proc = dev_run("odds", *amounts, "--sessions", 30, "--chart", chart)
    status, out = proc.returncode, proc.stdout
    assert status == 0
    lines = out.splitlines()
    lines = lines[next(i for i, line in enumerate(lines) if line.startswith("30 ")):]
    assert lines[0].startswith("30 independent sessions: each starts again from the same balance with the same "
                               "settings, every spin is a fresh draw of the wheel")
    assert lines[1:] == ["  chance of being behind after 30: 53.35%", "  expected result of 30: -37.63 USD",
                         "  total result at 5%, 50%, 95%: -452.00 USD, -20.00 USD, +352.00 USD "
                         "(the smallest totals whose cumulative chance reaches each)"]
    assert not (tmp_path / "Quorvane_Roulette" / "charts").exists()  # the chart went where it was asked to

    import xml.etree.ElementTree as ET
    svg = "{http://www.w3.org/2000/svg}"
    root = ET.parse(chart).getroot()
    marks = {line.get("data-mark") for line in root.iter(svg + "line") if line.get("data-mark")}
    assert marks == {"start", "expected"}
    chances = [float(r.get("data-chance")) for r in root.iter(svg + "rect") if r.get("data-chance")]
    one = distribution(1, 100, 10, 100)
    assert chances[:len(one)] == [p for _, p in one]  # one session: a bar per final balance
    assert math.fsum(chances[len(one):]) == pytest.approx(1, abs=2e-3)  # N sessions: the middle 99.9 %


@pytest.mark.host
@pytest.mark.skipif(sys.platform == "win32", reason="Wine shows a POSIX link as the file it names")
def test_host_chart_file_is_not_followed_through_a_link(dev_run, tmp_path):
    target = tmp_path / "elsewhere.txt"
    target.write_text("keep")
    (tmp_path / "odds.svg").symlink_to(target)
    proc = dev_run("odds", "--chart", tmp_path / "odds.svg")
    assert proc.returncode == 0 and target.read_text() == "keep"
    assert not (tmp_path / "odds.svg").is_symlink() and "<svg" in (tmp_path / "odds.svg").read_text()


@pytest.mark.host
def test_host_odds_drawdown(dev_run, tmp_path, odds_budget):
    import xml.etree.ElementTree as ET

    import svg_check
    from conftest import ARTIFACTS, svg_to_png

    amounts = ["--base-unit", 1, "--balance", 1000, "--goal", 100, "--max-loss", 500, "--max-bet", "none"]
    lows = drawdown(1, 1000, 100, 500)
    # The figures worked out here from the distribution: at or below the start less a share of the loss
    # limit, and the smallest dips whose cumulative chance reaches 50 and 90 %.
    expected = {f"p_dip_{share}": math.fsum(p for low, p in lows if low <= 1000 - 5 * share)
                for share in (10, 25, 50, 100)}
    for key, point in (("dip_median", 0.5), ("dip_p90", 0.9)):
        cumulative = itertools.accumulate(p for _, p in reversed(lows))
        expected[key] = next(1000 - low for (low, _), c in zip(reversed(lows), cumulative) if c >= point)
    proc = dev_run("odds", *amounts, "--drawdown", "--json")
    assert proc.returncode == 0
    answer = json.loads(proc.stdout)
    for key, value in expected.items():
        assert answer[key] == pytest.approx(value, abs=1e-12), key
    assert (answer["dip_median"], answer["dip_p90"], answer["drawdown_refused"]) == (100, 428, None)
    assert answer["expected_dip"] == pytest.approx(1000 - math.fsum(low * p for low, p in lows))

    chart = tmp_path / "drawdown.svg"
    proc = dev_run("odds", *amounts, "--drawdown", "--sessions", 3, "--chart", chart)
    assert proc.returncode == 0
    lines = proc.stdout.splitlines()
    lines = lines[lines.index("how deep one session dips below its start (exact):"):]
    assert lines[1] == f"  chance of dipping 10 % of the loss limit (50.00 USD) or more: {expected['p_dip_10']:.2%}"
    assert lines[5] == ("  dip at 50 %, 90 %: 100.00 USD, 428.00 USD (the smallest dips whose cumulative chance "
                        "reaches each)")
    svg = "{http://www.w3.org/2000/svg}"
    root = ET.parse(chart).getroot()
    chances = [float(r.get("data-chance")) for r in root.iter(svg + "rect") if r.get("data-chance")]
    assert chances[-len(lows):] == [p for _, p in lows]  # the last panel: a bar per lowest balance
    assert {line.get("data-mark") for line in root.iter(svg + "line")} >= {"start", "loss limit"}
    svg_check.assert_fits(chart.read_text())
    svg_to_png(chart, ARTIFACTS / "odds_drawdown.png", (720, int(float(root.get("height")))))

    # Refused for its size: the one session's answer stands, the reason in the command's words.
    proc = dev_run("odds", "--base-unit", 0.01, "--balance", 1000, "--goal", 1000, "--max-loss", 1000,
                   "--drawdown", "--json", env={"VELMAR_ODDS_MAX_MB": odds_budget(8)})  # the odds take 2 MB, the dips 15
    assert proc.returncode == 0
    answer = json.loads(proc.stdout)
    assert answer["p_goal"] is not None and answer["p_dip_10"] is None
    assert re.fullmatch(r"the exact odds cannot work out how deep a session dips: it would need about \d+ MB, "
                        r"more than the \d+ MB left of the \d+ MB budget; choose a smaller goal or loss limit "
                        r"relative to the base unit", answer["drawdown_refused"]), answer["drawdown_refused"]
