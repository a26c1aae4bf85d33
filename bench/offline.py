"""Speed of the offline tools against the plain-Python implementation of the
same algorithm (tests/reference_offline.py), side by side in one interpreter
from the same seed.

Each workload is first checked for exactness: the extension and the plain
implementation must give the same answer and leave the shared generator in
the same state. Only then are the times taken, alternating the two, and the
medians and their ratio printed, with the spins a play-through takes and the
extension's time per spin.

    VELMAR_BUILD_DIR=build .venv/bin/python bench/offline.py [--repeat N]
"""

import argparse
import contextlib
import importlib.util
import io
import os
import random
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("VELMAR_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "strategy"))
sys.path.append(str(ROOT / "host"))  # the host's stand-ins, unless the path already has the host's own

import Velmar_Trune as vt  # noqa: E402


def load_reference():
    spec = importlib.util.spec_from_file_location("reference_offline", ROOT / "tests" / "reference_offline.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


ref = load_reference()

CHIPS = [0.1, 0.2, 0.5, 1, 2, 5]
SEARCH_AMOUNTS = (100, 10, 50)
SEED = 20240615


class Host:
    """Answers the search's one host call with the chip values of W4."""

    @staticmethod
    def get_base_units(casino, table, currency):
        return list(CHIPS)


def estimate(args):
    return (lambda: vt.Velmar_Trune_Percentage(*args, "user", True),
            lambda rng=random: ref.percentage(*args, rng=rng))


def search(args):
    def mine():
        with contextlib.redirect_stdout(io.StringIO()):  # its one waiting line
            return vt.Velmar_Trune_Optimal_Base_Unit("casino", "table", "EUR", *args, "user")
    return mine, lambda rng=random: ref.optimal_base_unit(CHIPS, *args, rng=rng)


WORKLOADS = [
    ("W1", "estimate(1, 100, 10, 100)", estimate((1, 100, 10, 100)), 40),
    ("W2", "estimate(0.1, 100, 20, 100)", estimate((0.1, 100, 20, 100)), 80),
    ("W3", "estimate(1, 1000, 200, 1000)", estimate((1, 1000, 200, 1000)), 40),
    ("W4", "search(0.1 .. 5; 100, 10, 50)", search(SEARCH_AMOUNTS), 80),
]


class CountingDraws:
    """randint through the shared generator, counting the spins."""

    def __init__(self):
        self.spins = 0

    def randint(self, a, b):
        self.spins += 1
        return random.randint(a, b)


def play_throughs(name):
    """Play-throughs a workload runs: 10000 per estimate, one estimate per chip value that fits."""
    if name != "W4":
        return 10000
    initial_balance, goal, max_loss = SEARCH_AMOUNTS
    return 10000 * sum(1 for unit in CHIPS if unit <= goal and unit <= initial_balance and unit <= max_loss)


def seeded(fn):
    random.seed(SEED)
    answer = fn()
    return answer, random.getstate()


def timed(fn):
    random.seed(SEED)
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="timed runs of each side (default 5)")
    options = parser.parse_args()
    vt.Rotamat = Host

    print(f"Python {sys.version.split()[0]}, {options.repeat} alternating runs per side, seed {SEED}")
    print(f"{'':4} {'workload':32} {'answer':>14} {'spins/play':>10} {'native ms':>10} {'python ms':>10}"
          f" {'ns/spin':>8} {'ratio':>7} {'target':>7}")
    failed = False
    for name, label, (mine, plain), target in WORKLOADS:
        answer, state = seeded(mine)
        plain_answer, plain_state = seeded(plain)
        if answer != plain_answer or state != plain_state:
            print(f"{name:4} {label:32} NOT EXACT: {answer!r} against {plain_answer!r}, "
                  f"generator {'same' if state == plain_state else 'different'}")
            failed = True
            continue

        counter = CountingDraws()
        random.seed(SEED)
        plain(counter)
        spins = counter.spins

        native_times, plain_times = [], []
        for i in range(options.repeat):
            order = [(mine, native_times), (plain, plain_times)]
            for fn, times in (order if i % 2 == 0 else order[::-1]):
                times.append(timed(fn))
        native, python = statistics.median(native_times), statistics.median(plain_times)
        ratio = python / native
        met = "ok" if ratio >= target else "MISSED"
        print(f"{name:4} {label:32} {answer!r:>14} {spins / play_throughs(name):10.2f} {native * 1e3:10.2f}"
              f" {python * 1e3:10.1f} {native / spins * 1e9:8.1f} {ratio:6.0f}x {target:4}x {met}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
