"""Speed of the exact odds on W1-W3, beside the 10000-play-through estimate of
the same chance; then time and peak memory of the large cases, of the
distribution and of 30 sessions; then the host's sweeps of 20 values.

The answers are first checked against the independent figures; then each
workload is timed, alternating the exact odds and the estimate, and the
medians and their ratio printed with the estimate's distance from the exact
chance. Then each large case runs once in a child process of its own, which
reports the time of the call and how far it raised the process's peak
memory: the slowest cases answered, the largest refused (the time to
refuse), the time from Ctrl-C to the interrupted call, and distribution()
and sessions(30, ...) on W1-W3. Last, `dev/run odds --sweep` of 20 values at
the demo's amounts (base unit 1, balance 1000, goal 100, loss limit 500, the
casino's table limit), each setting in turn, alone and with both options and
30 sessions, run in this process as the command line runs it: the median
wall-clock and CPU time of a few runs each (target: within 10 s).

    VELMAR_BUILD_DIR=build .venv/bin/python bench/odds.py [--repeat N] [--sweeps-only]
"""

import argparse
import contextlib
import io
import json
import os
import random
import signal
import statistics
import subprocess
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
                         "expected_final_balance": 98.74553877004362, "expected_rounds": 4.461661005604238}),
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


ANSWERED = [("odds", (1.214, 1000, 50, 1000, 2)), ("odds", (0.014, 5000, 500, 5000, 2)),
            ("odds", (0.01, 10000, 10000, 10000, 2)), ("odds", (0.01, 10000, 10000, 10000, 1)),
            ("odds", (0.1, 10000, 10000, 10000, 2)), ("odds", (0.014, 10000, 10000, 10000, 2)),
            ("odds", (0.049, 10000, 10000, 10000, 2)), ("odds", (0.609, 10000, 10000, 10000, 2)),
            ("odds", (2.004, 10000, 10000, 10000, 2)), ("odds", (4.999, 10000, 10000, 10000, 2)),
            ("odds", (19.999, 10000, 10000, 10000, 2)), ("odds", (3.407, 10000, 10000, 10000, 1)),
            ("odds", (0.0294, 10000, 10000, 10000, 2)), ("odds", (0.039, 10000, 10000, 10000, 2)),
            ("odds", (1.2144, 10000, 10000, 10000, 2))]
REFUSED = [("odds", (0.014, 100000, 1000, 100000, 2)), ("odds", (0.01, 100000, 1000000, 100000)),
           ("odds", (0.014, 20000, 10000, 20000, 2))]
INTERRUPTED = ("odds", (0.014, 5000, 500, 5000, 2))

CHILD = """
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
import Velmar_Trune_Odds
fn, args = getattr(Velmar_Trune_Odds, sys.argv[2]), json.loads(sys.argv[3])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print("start", flush=True)
start = time.monotonic()
try:
    fn(*args)
    outcome = "answered"
except KeyboardInterrupt:
    outcome = "interrupted"
except ValueError as exc:
    outcome = "refused: " + str(exc).split(":")[0]
end = time.monotonic()
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(json.dumps([outcome, start, end, grown]))
"""


def in_child(name, args, interrupt_after=None):
    """Runs Velmar_Trune_Odds.<name>(*args) in a child: (outcome, seconds,
    peak memory grown in bytes); with `interrupt_after`, Ctrl-C once the call
    has used that much CPU time, and the seconds from the signal to the end."""
    proc = subprocess.Popen([sys.executable, "-c", CHILD, str(BUILD / "odds"), name, json.dumps(args)],
                            stdout=subprocess.PIPE, text=True)
    proc.stdout.readline()
    sent = None
    if interrupt_after is not None:
        started = cpu_seconds(proc.pid)
        while cpu_seconds(proc.pid) < started + interrupt_after:
            time.sleep(0.005)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
    outcome, start, end, grown = json.loads(proc.communicate()[0])
    return outcome, end - (sent if sent is not None else start), grown


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def large_cases():
    print()
    print(f"{'call':<52} {'seconds':>8} {'peak MB':>8}  outcome")
    rows = [(n, a, None) for n, a in ANSWERED + REFUSED]
    rows.append((*INTERRUPTED, 0.3))
    for name, amounts in WORKLOADS.items():
        rows.append(("distribution", amounts, None))
        rows.append(("sessions", (30, *amounts), None))
    for name, args, interrupt in rows:
        outcome, seconds, grown = in_child(name, list(args), interrupt)
        call = f"{name}{tuple(args)}" + (" + Ctrl-C" if interrupt else "")
        print(f"{call:<52} {seconds:8.3f} {grown / 2**20:8.1f}  {outcome}")
    print("seconds: of the call (with Ctrl-C: from the signal to the call's end); peak MB: how far the call "
          "raised the child's peak memory; budget 512 MB")


def twenty(start, step):
    return ",".join(f"{start + step * i:g}" for i in range(20))


SWEEPS = [f"base-unit={twenty(0.01, 0.01)}", f"base-unit={twenty(0.05, 0.05)}", f"goal={twenty(10, 10)}",
          f"max-loss={twenty(25, 25)}", f"max-bet={twenty(5, 5)}", f"balance={twenty(600, 50)}"]
SWEEP_RUNS = 3


def sweeps():
    """The median time of `dev/run odds --sweep` of 20 values, in this process, its output kept."""
    import velmar_host

    print()
    print(f"{'dev/run odds --sweep ... (20 values)':<62} {'seconds':>8} {'CPU s':>8}  rows")
    for sweep in SWEEPS:
        for more in ([], ["--option", "both", "--sessions", "30"]):
            argv = ["odds", "--sweep", sweep, *more, "--json"]
            wall, cpu = [], []
            for _ in range(SWEEP_RUNS):
                out = io.StringIO()
                start, start_cpu = time.perf_counter(), time.process_time()
                with contextlib.redirect_stderr(io.StringIO()):
                    status = velmar_host.main(argv, out)
                wall.append(time.perf_counter() - start)
                cpu.append(time.process_time() - start_cpu)
                if status != 0:
                    sys.exit(f"dev/run {' '.join(argv)}: exit status {status}")
            rows = json.loads(out.getvalue())["rows"]
            worked = sum(1 for row in rows if (row["options"]["1"] if "options" in row else row)["p_goal"] is not None)
            name = f"{sweep.split('=')[0]}={sweep.split(',')[0].split('=')[1]},...,{sweep.split(',')[-1]}"
            print(f"{name + (' ' + ' '.join(more) if more else ''):<62} {statistics.median(wall):8.3f} "
                  f"{statistics.median(cpu):8.3f}  {worked} of {len(rows)} answered")
    print(f"seconds: median wall-clock time of {SWEEP_RUNS} runs; CPU s: their median CPU time; answered: rows "
          f"with figures (the others cannot play their first round); target: within 10 s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=21, help="timed runs per workload (default 21)")
    parser.add_argument("--sweeps-only", action="store_true", help="time the host's sweeps alone")
    args = parser.parse_args()
    if args.sweeps_only:
        sweeps()
        return
    check_figures()
    random.seed(20240615)
    print(f"{'':4} {'rounds':>7} {'p_goal':>8} {'estimate':>9} {'exact':>10} {'estimate':>10} {'ratio':>7}")
    for name, amounts in WORKLOADS.items():
        exact = odds(*amounts)
        estimate = vt.Velmar_Trune_Percentage(*amounts, "user", True) / 100
        exact_times, estimate_times = [], []
        for _ in range(args.repeat):
            exact_times.append(seconds(lambda: odds(*amounts)))
            estimate_times.append(seconds(lambda: vt.Velmar_Trune_Percentage(*amounts, "user", True)))
        e, s = statistics.median(exact_times), statistics.median(estimate_times)
        print(f"{name:4} {exact['expected_rounds']:7.2f} {exact['p_goal']:8.4f} {estimate:9.4f} "
              f"{e * 1e6:8.1f}us {s * 1e3:8.2f}ms {s / e:6.0f}x")
    print("exact: median time of odds(); estimate: of Velmar_Trune_Percentage (10000 play-throughs); "
          "ratio: estimate / exact")
    if sys.platform.startswith("linux"):  # the children's CPU time from /proc
        large_cases()
    sweeps()


if __name__ == "__main__":
    main()
