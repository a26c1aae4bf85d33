"""Speed of the offline tools against the plain-Python implementation of the
same algorithm (tests/oracle.py), side by side in one interpreter
from the same seed.

Each workload is first checked for exactness: the extension and the plain
implementation must give the same answer and leave the shared generator in
the same state. Only then are the times taken, alternating the two, and the
medians and their ratio printed, with the spins a play-through takes and the
extension's time per spin. W1 to W4 are estimates and a search; S1 to S3 are
2000 single calls of the simulator in a row, with the arguments of W1 to W3.

Last, the longest wait of another thread that wants to run every
millisecond while a search over 200 chips of 1 runs.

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
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("VELMAR_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "strategy"))
sys.path.append(str(ROOT / "host"))  # the host's stand-ins, unless the path already has the host's own

import Velmar_Trune as vt  # noqa: E402


def load_reference():
    spec = importlib.util.spec_from_file_location("oracle", ROOT / "tests" / "oracle.py")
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


SINGLE_CALLS = 2000


def single_calls(args):
    def mine():
        simulator = vt.Velmar_Trune_Simulator
        return [simulator(*args) for _ in range(SINGLE_CALLS)]

    def plain(rng=random):
        simulator = ref.simulator
        return [simulator(*args, rng=rng) for _ in range(SINGLE_CALLS)]
    return mine, plain


W1, W2, W3 = (1, 100, 10, 100), (0.1, 100, 20, 100), (1, 1000, 200, 1000)

# (name, label, (extension, plain Python), play-throughs, target ratio)
WORKLOADS = [
    ("W1", "estimate(1, 100, 10, 100)", estimate(W1), 10000, 100),
    ("W2", "estimate(0.1, 100, 20, 100)", estimate(W2), 10000, 300),
    ("W3", "estimate(1, 1000, 200, 1000)", estimate(W3), 10000, 140),
    ("W4", "search(0.1 .. 5; 100, 10, 50)", search(SEARCH_AMOUNTS), None, 220),
    ("S1", f"{SINGLE_CALLS} x simulator(1, 100, 10, 100)", single_calls(W1), SINGLE_CALLS, 2),
    ("S2", f"{SINGLE_CALLS} x simulator(0.1, 100, 20, 100)", single_calls(W2), SINGLE_CALLS, 2),
    ("S3", f"{SINGLE_CALLS} x simulator(1, 1000, 200, 1000)", single_calls(W3), SINGLE_CALLS, 2),
]


class CountingDraws:
    """randint through the shared generator, counting the spins."""

    def __init__(self):
        self.spins = 0

    def randint(self, a, b):
        self.spins += 1
        return random.randint(a, b)


def search_play_throughs():
    """10000 per estimate, one estimate per chip value that fits."""
    initial_balance, goal, max_loss = SEARCH_AMOUNTS
    return 10000 * sum(1 for unit in CHIPS if unit <= goal and unit <= initial_balance and unit <= max_loss)


def worst_wait(chips=200, amounts=(100, 10, 100)):
    """The longest another thread waits beyond its own 1 ms sleep while a
    search over `chips` chips of 1 runs, and the search's time."""
    class Chips:
        @staticmethod
        def get_base_units(casino, table, currency):
            return [1] * chips

    waits, running = [], threading.Event()
    running.set()

    def other_thread():
        while running.is_set():
            start = time.perf_counter()
            time.sleep(0.001)
            waits.append(time.perf_counter() - start - 0.001)

    vt.Rotamat = Chips
    thread = threading.Thread(target=other_thread)
    thread.start()
    time.sleep(0.01)
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        vt.Velmar_Trune_Optimal_Base_Unit("casino", "table", "EUR", *amounts, "user")
    elapsed = time.perf_counter() - start
    running.clear()
    thread.join()
    vt.Rotamat = Host
    return max(waits), elapsed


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
    print(f"{'':4} {'workload':40} {'answer':>14} {'spins/play':>10} {'native ms':>10} {'python ms':>10}"
          f" {'ns/spin':>8} {'ratio':>7} {'target':>7}")
    failed = False
    for name, label, (mine, plain), play_throughs, target in WORKLOADS:
        answer, state = seeded(mine)
        plain_answer, plain_state = seeded(plain)
        if answer != plain_answer or state != plain_state:
            print(f"{name:4} {label:40} NOT EXACT, generator {'same' if state == plain_state else 'different'}")
            failed = True
            continue
        if isinstance(answer, list):  # single calls: how many came back "yes"
            answer = f"{answer.count('yes')} yes"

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
        plays = play_throughs or search_play_throughs()
        print(f"{name:4} {label:40} {answer!s:>14} {spins / plays:10.2f} {native * 1e3:10.2f}"
              f" {python * 1e3:10.1f} {native / spins * 1e9:8.1f} {ratio:6.1f}x {target:4}x {met}")

    wait, elapsed = worst_wait()
    print(f"another thread wanting to run every 1 ms during a search over 200 chips of 1 ({elapsed * 1e3:.0f} ms):"
          f" longest wait {wait * 1e3:.1f} ms (switch interval {sys.getswitchinterval() * 1e3:g} ms)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
