"""The simulated host's own reading of a play: why a session stopped, and the replay of a simulated play-through."""

import random

import pytest

import mirror

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host

LOSSES = [0] * 27


@pytest.mark.parametrize("option, balance, results, settings, reason", [
    ("option 1", 100, [], {}, None),
    ("option 1", 150, [17], {}, mirror.GOAL),
    ("option 1", 149.99, [17], {}, None),
    ("option 1", 100, [], dict(max_loss=5), mirror.LOSS_LIMIT),                 # the first stake, 8, crosses it
    ("option 1", 4, [0], dict(max_loss=1000), mirror.OVER_BALANCE),             # the loss limit alone would go on
    ("option 1", 4, [0], dict(max_loss=96), mirror.LOSS_LIMIT),                 # both fail: the loss limit is first
    ("option 1", 100, [], dict(table_limit=1), mirror.TABLE_LIMIT),             # 8 / 4 = 2 above 1
    ("option 1", 120, [0] * 11, dict(table_limit=20, max_loss=1000), None),     # step 11: 80 / 4 = 20, allowed
    ("option 1", 120, [0] * 12, dict(table_limit=20, max_loss=1000), mirror.TABLE_LIMIT),   # 104 / 4 = 26
    ("option 1", 150, [0] * 12, dict(table_limit=20), mirror.GOAL),             # the goal is tested first
    ("option 1", 100000, LOSSES, dict(max_loss=100000, goal=10 ** 6, table_limit=10 ** 6), mirror.PROGRESSION_END),
    # two steps more for splits
    ("option 2", 100000, LOSSES, dict(max_loss=100000, goal=10 ** 6, table_limit=10 ** 6), None),
    ("option 2", 100000, [0] * 29, dict(max_loss=100000, goal=10 ** 6, table_limit=10 ** 6), mirror.PROGRESSION_END),
    # a win starts over
    ("option 1", 100000, LOSSES + [8], dict(max_loss=100000, goal=10 ** 6, table_limit=10 ** 6), None),
])
def test_stop_reason_follows_the_strategys_order_of_tests(option, balance, results, settings, reason):
    amounts = dict(base_unit=1, initial_balance=100, goal=50, max_loss=100, table_limit=500) | settings
    assert mirror.stop_reason(option, amounts["base_unit"], amounts["initial_balance"], amounts["goal"],
                              amounts["max_loss"], amounts["table_limit"], balance, results) == reason


@pytest.mark.parametrize("amounts", [(1, 100, 50, 100), (0.1, 100, 5, 40), (5, 1000, 200, 400), (1, 100, 28, 16)])
def test_replayed_play_through_gives_the_simulators_answer(vt, amounts):
    for seed in range(25):
        random.seed(seed)
        answer = vt.Velmar_Trune_Simulator(*amounts)
        random.seed(seed)
        draws = [random.randint(0, 36) for _ in range(5000)]
        replayed, balance, spins = mirror.play_through(*amounts, draws)
        assert replayed == answer, seed
        random.seed(seed)
        vt.Velmar_Trune_Simulator(*amounts)
        assert random.getstate() == _state_after(seed, spins)     # the simulator drew as many numbers
        base_unit, initial, goal, max_loss = amounts
        assert (balance >= initial + goal) == (answer == "yes")
        assert balance >= initial - max_loss


def _state_after(seed, draws):
    random.seed(seed)
    for _ in range(draws):
        random.randint(0, 36)
    return random.getstate()
