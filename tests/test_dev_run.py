"""dev/run's own shell part, in a copy of the checkout's layout with a stand-in set-up and interpreter:
set-up's step lines are shown as they come, its tools' output only when it fails, and the host runs
from the caller's folder; a checkout prepared from the same sources and settings starts the host
without set-up."""

import shutil

import pytest

from conftest import ROOT, run_child

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host

# Notes its arguments, shows two steps and some tools' output, and makes the three modules.
FAKE_SETUP = """#!/usr/bin/env bash
echo "$*" >>"$FAKE_SETUP_CALLS"
echo "setup: making the Python virtual environment in .venv" >&2
echo "-- The CXX compiler identification is GNU"
echo "setup: building the three modules in build/" >&2
echo "[1/29] Building CXX object strategy/Velmar_Trune.cpp.o"
cd "$(dirname "$0")/.."
mkdir -p build/strategy build/installer build/odds
touch build/strategy/Velmar_Trune.x.so build/installer/Add_strategy_Velmar_Trune.x.so build/odds/Velmar_Trune_Odds.x.so
exit ${FAKE_SETUP_STATUS:-0}
"""
FAKE_PYTHON = """#!/usr/bin/env bash
echo "python $* in $PWD"
"""
FILES = [("dev/setup", FAKE_SETUP), (".venv/bin/python", FAKE_PYTHON), (".venv/pyvenv.cfg", "version = 3.12\n"),
         (".venv/.requirements.txt", "cmake\n"), ("core/rules.hpp", "// rules\n"), ("host/velmar_host.py", ""),
         ("tests/test_x.py", "")]


@pytest.fixture
def checkout(tmp_path):
    root = tmp_path / "checkout"
    for path, text in FILES:
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text)
        (root / path).chmod(0o755)
    shutil.copy(ROOT / "dev" / "run", root / "dev" / "run")
    caller = tmp_path / "elsewhere"
    caller.mkdir()
    return root, caller


def dev_run(checkout, status=0):
    root, caller = checkout
    calls = root.parent / "setup-calls"
    proc = run_child(root / "dev" / "run", "--data-dir", "here", command=True, sanitizers=False, cwd=caller,
                     check=False, timeout=60, env={"FAKE_SETUP_STATUS": str(status), "FAKE_SETUP_CALLS": str(calls)})
    return proc, calls.read_text().splitlines() if calls.exists() else []


@pytest.mark.parametrize("status", [0, 1])
def test_dev_run_shows_the_set_up_steps_and_runs_from_the_callers_folder(checkout, status):
    root, caller = checkout
    proc, calls = dev_run(checkout, status)
    assert calls == ["--play"]
    steps = ("setup: making the Python virtual environment in .venv\n"
             "setup: building the three modules in build/\n")
    if status == 0:
        assert (proc.returncode, proc.stderr) == (0, steps)
        assert proc.stdout == f"python {root}/host/velmar_host.py --data-dir here in {caller}\n"
    else:
        assert (proc.returncode, proc.stdout) == (1, "")
        assert proc.stderr == (steps + "-- The CXX compiler identification is GNU\n"
                               "[1/29] Building CXX object strategy/Velmar_Trune.cpp.o\ndev/run: setup failed\n")


def edit(root, path, text="// changed\n"):
    with open(root / path, "a") as f:
        f.write(text)


CHANGES = {
    "nothing": (lambda root: None, False),
    "a module's source": (lambda root: edit(root, "core/rules.hpp"), True),
    "a new module source": (lambda root: edit(root, "strategy/new.cpp"), True),
    "the set-up and its settings": (lambda root: edit(root, "dev/setup", "# changed\n"), True),
    "the virtual environment's tools": (lambda root: edit(root, ".venv/.requirements.txt", "ninja\n"), True),
    "a module removed": (lambda root: (root / "build/odds/Velmar_Trune_Odds.x.so").unlink(), True),
    "a test": (lambda root: edit(root, "tests/test_x.py", "# changed\n"), False),
    "the host's Python": (lambda root: edit(root, "host/velmar_host.py", "# changed\n"), False),
}


@pytest.mark.parametrize("change", CHANGES)
def test_a_prepared_checkout_starts_the_host_without_set_up(checkout, change):
    root, caller = checkout
    (root / "strategy").mkdir()
    dev_run(checkout)
    make, sets_up = CHANGES[change]
    make(root)
    proc, calls = dev_run(checkout)
    assert calls == ["--play", *(["--play"] if sets_up else [])]
    assert (proc.returncode, proc.stderr) == (0, "setup: making the Python virtual environment in .venv\n"
                                              "setup: building the three modules in build/\n" if sets_up else "")
    assert proc.stdout == f"python {root}/host/velmar_host.py --data-dir here in {caller}\n"
    assert dev_run(checkout)[1] == calls  # prepared again, if at all, once


def test_a_failed_set_up_is_run_again(checkout):
    dev_run(checkout, status=1)
    assert dev_run(checkout)[1] == ["--play", "--play"]
    assert dev_run(checkout)[1] == ["--play", "--play"]
