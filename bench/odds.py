"""Speed of the exact odds on W1-W3, beside the 10000-play-through estimate of
the same chance; then CPU time and peak memory of the large cases, of the
distribution and of many sessions, the time to refuse, and Ctrl-C; then the
host's sweeps of 20 values.

The answers are first checked against the independent figures; then each
workload is timed, alternating the exact odds and the estimate, and the
medians and their ratio printed with the estimate's distance from the exact
chance. Then each large case runs once in a child process of its own, which
reports the CPU time of the call and the peak resident memory of the whole
process, the interpreter included, with the answer still held: the slowest
cases answered (balance, goal and loss limit up to 10000, a unit of a cent
or more), the largest refused, and each kind of call stopped by Ctrl-C (the
time from the signal to the call's end).

Then bankroll(count=30) at the demo's amounts, and bankroll()'s largest
cases (every amount at 10000, whole-cent units, up to a hundred balances,
30 and 1000 sessions) in children as above.

Last, `dev/run odds --sweep` of 20 values at the demo's amounts (base unit 1,
balance 1000, goal 100, loss limit 500, the casino's table limit), each
setting in turn, alone and with both options and 30 sessions, run in this
process as the command line runs it: the median wall-clock and CPU time of a
few runs each (target: within 10 s).

    VELMAR_BUILD_DIR=build .venv/bin/python bench/odds.py [--repeat N]
        [--against DIR] [--scan N] [--sweeps-only] [--bankroll-only]
        [--drawdown-only]

--against DIR runs each large case with the module in DIR too (another
build's odds/ folder), alternating, and prints the two side by side;
--drawdown-only times drawdown() alone, at the demo's amounts and its large
cases; --scan N times odds() for N random units of 3 or 4 decimals, on both options,
with every amount at 10000, and prints the slowest.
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
from Velmar_Trune_Odds import bankroll, odds  # noqa: E402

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


TOP = (10000, 10000, 10000)
# The slowest found (--scan, and the units whose wins can lower the balance),
# each as odds and as distribution; the largest lists of sessions that fit.
SLOWEST = [(0.0294, 2), (0.014, 2), (0.134, 2), (0.0788, 2), (1.0294, 2), (2.0294, 2), (2.004, 2), (0.039, 2),
           (0.01, 2), (0.01, 1), (3.407, 1)]
ANSWERED = ([(name, (unit, *TOP, option)) for unit, option in SLOWEST for name in ("odds", "distribution")]
            + [("sessions", (2, 1.214, 1000, 50, 1000, 2)), ("sessions", (800, 0.01, 1000, 100, 1000)),
               ("sessions", (1000, 0.01, 100, 10, 100)), ("sessions", (1000, 0.2, 123.04, 43.37, 22.4)),
               ("sessions", (5, 0.372, 500, 5000, 500, 2)), ("sessions", (300, 3.732, 500, 10, 100, 2)),
               ("sessions", (100, 0.001, 1000, 100, 1000))]
            + [("sessions", (30, *amounts)) for amounts in WORKLOADS.values()]
            # beyond 10000, once refused
            + [("odds", (0.019, 4648, 47787, 4924)), ("odds", (0.014, 20000, 10000, 20000, 2)),
               ("distribution", (0.01, 30000, 30000, 30000))])
REFUSED = [("odds", (0.014, 100000, 1000, 100000, 2)), ("odds", (0.01, 100000, 1000000, 100000)),
           ("odds", (0.014, 60000, 30000, 60000, 2)), ("sessions", (1000, 0.01, 1000, 100, 1000)),
           ("sessions", (900, 0.01, 1000, 100, 1000)), ("sessions", (2, 2.004, 10000, 10000, 10000, 2)),
           ("sessions", (100, 0.057, 1000, 10, 1000, 2)), ("sessions", (8, 0.372, 500, 5000, 500, 2)),
           ("sessions", (100, 0.001, 10000, 10000, 10000)), ("sessions", (1000, 0.005, 10000, 10000, 10000, 2))]
INTERRUPTED = [("odds", (0.0294, *TOP, 2)), ("distribution", (0.0294, *TOP, 2)),
               ("sessions", (800, 0.01, 1000, 100, 1000)), ("drawdown", (0.1, *TOP, 2))]
# How deep a session dips, at 10000 with whole-cent units (the smallest are refused), and units whose wins
# can lower the balance; the demo's amounts are timed in this process (target: 0.1 s of CPU).
DRAWDOWN = [("drawdown", (unit, *TOP, option)) for unit, option in
            [(0.01, 1), (0.01, 2), (0.02, 2), (0.05, 2), (0.1, 1), (0.1, 2), (0.5, 2), (1, 1), (1, 2), (2.5, 2),
             (0.0294, 2), (0.014, 2)]]
DEMO = (1, 1000, 100, 500)

CHILD = """
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
import Velmar_Trune_Odds
fn, args = getattr(Velmar_Trune_Odds, sys.argv[2]), json.loads(sys.argv[3])
print("start", flush=True)
start, cpu = time.monotonic(), time.process_time()
try:
    answer = fn(*args)
    outcome = "answered"
except KeyboardInterrupt:
    outcome = "interrupted"
except ValueError as exc:
    outcome = "refused"
cpu, end = time.process_time() - cpu, time.monotonic()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024  # the answer still held
print(json.dumps([outcome, cpu, start, end, peak]))
"""


def in_child(odds_dir, name, args, interrupt_after=None):
    """Runs Velmar_Trune_Odds.<name>(*args) from `odds_dir` in a child: (outcome,
    CPU seconds of the call, peak resident bytes of the child, seconds from
    Ctrl-C to the call's end or None); with `interrupt_after`, Ctrl-C once the
    call has used that much CPU time."""
    proc = subprocess.Popen([sys.executable, "-c", CHILD, str(odds_dir), name, json.dumps(args)],
                            stdout=subprocess.PIPE, text=True)
    proc.stdout.readline()
    sent = None
    if interrupt_after is not None:
        started = cpu_seconds(proc.pid)
        while cpu_seconds(proc.pid) < started + interrupt_after:
            time.sleep(0.005)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
    outcome, cpu, start, end, peak = json.loads(proc.communicate()[0])
    return outcome, cpu, peak, (end - sent if sent is not None else None)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def drawdown_demo(repeat):
    from Velmar_Trune_Odds import drawdown

    cpu = []
    for _ in range(repeat):
        start = time.process_time()
        drawdown(*DEMO)
        cpu.append(time.process_time() - start)
    print(f"drawdown{DEMO}: median {statistics.median(cpu) * 1e3:.2f} ms CPU of {repeat} (target 100 ms)")


def large_cases(against, only=None):
    builds = [("", BUILD / "odds")] + ([("against: ", Path(against))] if against else [])
    print()
    print(f"{'call':<58} {'CPU s':>6} {'peak MB':>8}  outcome")
    rows = [(n, a, None) for n, a in ANSWERED + REFUSED + DRAWDOWN] + [(n, a, 0.3) for n, a in INTERRUPTED]
    if only:
        rows = [row for row in rows if row[0] == only]
    worst = {}
    for name, args, interrupt in rows:
        for label, odds_dir in builds:
            outcome, cpu, peak, after_signal = in_child(odds_dir, name, list(args), interrupt)
            call = f"{label}{name}{tuple(args)}" + (" + Ctrl-C" if interrupt else "")
            detail = f"  ({after_signal:.3f} s from the signal)" if after_signal is not None else ""
            print(f"{call:<58} {cpu:6.2f} {peak / 2**20:8.1f}  {outcome}{detail}")
            if not label:
                key = outcome if interrupt is None else "Ctrl-C"
                seconds_taken = after_signal if interrupt else cpu
                worst[key] = max(worst.get(key, (0, 0)), (seconds_taken, peak))
    print("CPU s: of the call in the child; peak MB: of the child's resident memory, the interpreter included, "
          "with the answer held; budget 512 MB")
    for key, (seconds_taken, peak) in sorted(worst.items()):
        what = "from the signal to the end" if key == "Ctrl-C" else "CPU"
        print(f"  {key}: at most {seconds_taken:.2f} s {what}, {peak / 2**20:.0f} MB")


# bankroll(count=30) at the demo's amounts (base unit 1, balance 1000, goal 100, loss limit 500, the casino's
# table limit 500), from 10 times the balance; then its largest cases, every amount at 10000 with whole-cent
# units, from one, ten and a hundred balances, 30 sessions and 1000: each answered within 5 s and 512 MB, or
# refused within 2 s.
DEMO_BANKROLL = (10000, 30, 1, 1000, 100, 500, 1, 500)
BANKROLL_CASES = ([("bankroll", (bank, count, unit, *TOP, option))
                   for unit, option in ((0.01, 1), (0.01, 2), (0.05, 2), (1, 1), (1, 2), (2.04, 2))
                   for bank in (10000, 100000, 1000000) for count in (30, 1000)]
                  + [("bankroll", (20000, 30, 1, *TOP, 1, None, 40000)), ("bankroll", (3000, 1000, 0.1, 1000, 100, 500))])


def bankrolls(repeat):
    print()
    cpu = []
    for _ in range(repeat):
        start = time.process_time()
        answer = bankroll(*DEMO_BANKROLL)
        cpu.append(time.process_time() - start)
    print(f"bankroll{DEMO_BANKROLL}: median {statistics.median(cpu) * 1e3:.2f} ms CPU of {repeat} "
          f"(target: 0.1 s), p_ruin {answer['p_ruin']:.3g}, {len(answer['bankrolls'])} bankrolls")
    print(f"{'call':<58} {'CPU s':>6} {'peak MB':>8}  outcome")
    worst = {}
    for name, args in BANKROLL_CASES:
        outcome, seconds_taken, peak, _ = in_child(BUILD / "odds", name, list(args))
        print(f"{name}{tuple(args)!s:<50} {seconds_taken:6.2f} {peak / 2**20:8.1f}  {outcome}")
        worst[outcome] = max(worst.get(outcome, (0, 0)), (seconds_taken, peak))
    outcome, _, _, after = in_child(BUILD / "odds", "bankroll", [3000, 1000, 0.1, 1000, 100, 500], 0.3)
    print(f"bankroll(3000, 1000, 0.1, 1000, 100, 500) + Ctrl-C: {outcome}, {after:.3f} s from the signal")
    for key, (seconds_taken, peak) in sorted(worst.items()):
        print(f"  {key}: at most {seconds_taken:.2f} s CPU, {peak / 2**20:.0f} MB (targets: answered within 5 s "
              f"and 512 MB, refused within 2 s)")


def scan(count):
    random.seed(20240615)
    units = sorted({round(random.uniform(0.01, 20), random.choice([3, 4])) for _ in range(count)})
    timed = []
    for unit in units:
        for option in (1, 2):
            outcome, cpu, peak, _ = in_child(BUILD / "odds", "odds", [unit, *TOP, option])
            timed.append((cpu, unit, option, peak, outcome))
    print()
    print(f"the slowest of {len(timed)} odds() at {TOP}:")
    for cpu, unit, option, peak, outcome in sorted(timed, reverse=True)[:10]:
        print(f"  base unit {unit}, option {option}: {cpu:.2f} s CPU, {peak / 2**20:.0f} MB, {outcome}")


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
    parser.add_argument("--against", metavar="DIR", help="another build's odds/ folder, run beside this one")
    parser.add_argument("--scan", type=int, metavar="N", help="time odds() for N random units at 10000")
    parser.add_argument("--sweeps-only", action="store_true", help="time the host's sweeps alone")
    parser.add_argument("--bankroll-only", action="store_true", help="time bankroll() alone")
    parser.add_argument("--drawdown-only", action="store_true", help="time drawdown() alone")
    args = parser.parse_args()
    if args.sweeps_only:
        sweeps()
        return
    if args.bankroll_only:
        bankrolls(args.repeat)
        return
    if args.drawdown_only:
        drawdown_demo(args.repeat)
        large_cases(args.against, only="drawdown")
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
    drawdown_demo(args.repeat)
    if sys.platform.startswith("linux"):  # the children's CPU time from /proc
        large_cases(args.against)
        if args.scan:
            scan(args.scan)
        bankrolls(args.repeat)
    sweeps()


if __name__ == "__main__":
    main()
