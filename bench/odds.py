"""Speed of the exact odds on W1-W3, beside the 10000-play-through estimate of
the same chance.

The answers are first checked against the independent figures; then each
workload is timed, alternating the exact odds and the estimate, and the
medians and their ratio printed with the estimate's distance from the exact
chance.

    VELMAR_BUILD_DIR=build .venv/bin/python bench/odds.py [--repeat N]
"""

import argparse
import os
import random
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("VELMAR_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "odds"))
sys.path.insert(0, str(BUILD / "strategy"))
sys.path.append(str(ROOT / "host"))  # the host's stand-ins, unless the path already has the host's own

import Velmar_Trune as vt  # noqa: E402
from Velmar_Trune_Odds import odds  # noqa: E402

FIGURES = [
    ((1, 100, 10, 100), {"p_goal": 0.7857847352359278, "p_loss_limit": 0.21421526476407216,
                         "expected_final_balance": 98.74553877004362, "expected_spins": 4.461661005604238}),
    ((0.2, 123.04, 43.37, 22.4), {"p_goal": 0.24792216545389859}),
]
WORKLOADS = {"W1": (1, 100, 10, 100), "W2": (0.1, 100, 20, 100), "W3": (1, 1000, 200, 1000)}


def check_figures():
    for args, expected in FIGURES:
        answer = odds(*args)
        for key, value in expected.items():
            if abs(answer[key] - value) > 1e-9 * abs(value):
                sys.exit(f"odds{args}[{key!r}] = {answer[key]!r}, expected {value!r}")
        total = sum(answer[k] for k in ("p_goal", "p_loss_limit", "p_progression_end", "p_table_limit"))
        if abs(total - 1) > 1e-12:
            sys.exit(f"odds{args}: the endings add up to {total!r}")
    print("figures: the independent figures agree (relative error within 1e-9)")


def seconds(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=21, help="timed runs per workload (default 21)")
    args = parser.parse_args()
    check_figures()
    random.seed(20240615)
    print(f"{'':4} {'spins':>7} {'p_goal':>8} {'estimate':>9} {'exact':>10} {'estimate':>10} {'ratio':>7}")
    for name, amounts in WORKLOADS.items():
        exact = odds(*amounts)
        estimate = vt.Velmar_Trune_Percentage(*amounts, "user", True) / 100
        exact_times, estimate_times = [], []
        for _ in range(args.repeat):
            exact_times.append(seconds(lambda: odds(*amounts)))
            estimate_times.append(seconds(lambda: vt.Velmar_Trune_Percentage(*amounts, "user", True)))
        e, s = statistics.median(exact_times), statistics.median(estimate_times)
        print(f"{name:4} {exact['expected_spins']:7.2f} {exact['p_goal']:8.4f} {estimate:9.4f} "
              f"{e * 1e6:8.1f}us {s * 1e3:8.2f}ms {s / e:6.0f}x")
    print("exact: median time of odds(); estimate: of Velmar_Trune_Percentage (10000 play-throughs); "
          "ratio: estimate / exact")


if __name__ == "__main__":
    main()
