"""Simulated host: the spins a session spends at the table besides its rounds, and its table time.

A round is a spin the strategy stakes on. Live play also waits: before its
first round and after each win from which play goes on it scans the table
until the latest `wait` results have all missed the strategy's eight numbers
(no scan with a wait of 0). How a scan counts, by casino:

    the first scan, most casinos: the table's recent results are read back,
        the latest first, up to `wait` of them or to the first of the eight;
        the misses read count, and the scan goes on spin by spin from there
    the first scan at Stake_us: only the latest result is read
    after a win: the winning number is one of the eight, so the count starts
        from nothing and needs `wait` new misses in a row (Stake_us reads no
        result until the display changes, which comes to the same)

A spin waited is a spin played without a stake. The offline answers take the
table's recent results to be random spins of the wheel, as each later spin
is: a result misses with probability 29/37. Then the spins waited follow from
the wait alone, exactly, and do not depend on the rounds; the expected number
of scans is the expected number of progression starts with a stake placed
(the first round and each round after a win), which the exact odds give.

`expected_spins` gives the expected spins of a session; `drawn_waits` draws
one session's waits from a generator of its own. The table's clock gives a
spin 30 s (Rotamat.Pace), so table time is spins times SPIN_SECONDS.
"""

import math

import Rotamat
from strategy_terms import WATCHED_NUMBERS

SPIN_SECONDS = Rotamat.Pace().cycle
READS_LATEST_ONLY = "Stake_us"          # the casino whose first scan reads the latest result only
HIT = len(WATCHED_NUMBERS) / 37         # a result among the eight
MISS = 1 - HIT


def _miss_run(wait):
    """The expected spins until `wait` misses in a row, counted from nothing."""
    try:
        return (MISS ** -wait - 1) / HIT
    except OverflowError:
        return math.inf


def first_wait(wait, casino):
    """The expected spins waited before the first round."""
    if wait <= 0:
        return 0.0
    # From c misses counted, the rest of the run takes _miss_run(wait) - _miss_run(c) spins. Read back,
    # the recent results hold c misses before one of the eight with probability MISS**c * HIT (c < wait),
    # and `wait` misses, no spin waited, with probability MISS**wait: summed, _miss_run(wait) - wait.
    # The latest result alone counts 1 with probability MISS: _miss_run(wait) - 1.
    return _miss_run(wait) - (1 if casino == READS_LATEST_ONLY else wait)


def wait_after_win(wait):
    """The expected spins waited after a win from which play goes on."""
    return _miss_run(wait) if wait > 0 else 0.0


def expected_spins(rounds, starts, wait, casino):
    """A session's expected spins: `rounds` (expected rounds) and the spins waited before the first
    round and after each win from which play goes on; `starts` is the expected number of progression
    starts with a stake placed, the first round's among them whenever it is placed."""
    if starts <= 0:
        return rounds
    spins = rounds + first_wait(wait, casino)
    if starts > 1:
        spins += (starts - 1) * wait_after_win(wait)
    return spins


def drawn_waits(rng, results, wait, casino):
    """The spins one session waits, drawn from `rng` (its randint): `results` are the winning numbers of
    its rounds, in order; a win that is not the last round is followed by a scan."""
    if not results or wait <= 0:
        return 0

    def spin():
        return rng.randint(0, 36) not in WATCHED_NUMBERS       # True: a miss

    def run_from(count):
        spins = 0
        while count < wait:
            spins += 1
            count = count + 1 if spin() else 0
        return spins

    if casino == READS_LATEST_ONLY:
        count = 1 if spin() else 0
    else:
        count = 0
        while count < wait and spin():
            count += 1
    waited = run_from(count)
    for result in results[:-1]:
        if result in WATCHED_NUMBERS:
            waited += run_from(0)
    return waited
