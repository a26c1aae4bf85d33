"""dev/run's own shell part, in a copy of the checkout's layout with a stand-in set-up and interpreter:
set-up's step lines are shown as they come, its tools' output only when it fails, and the host runs
from the caller's folder."""

import shutil

import pytest

from conftest import ROOT, run_child

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host

FAKE_SETUP = """#!/usr/bin/env bash
echo "setup: making the Python virtual environment in .venv" >&2
echo "-- The CXX compiler identification is GNU"
echo "setup: building the modules and the C++ tests in build/" >&2
echo "[1/29] Building CXX object strategy/Velmar_Trune.cpp.o"
exit ${FAKE_SETUP_STATUS:-0}
"""
FAKE_PYTHON = """#!/usr/bin/env bash
echo "python $* in $PWD"
"""


@pytest.fixture
def checkout(tmp_path):
    root = tmp_path / "checkout"
    for path, text in [("dev/setup", FAKE_SETUP), (".venv/bin/python", FAKE_PYTHON)]:
        (root / path).parent.mkdir(parents=True)
        (root / path).write_text(text)
        (root / path).chmod(0o755)
    shutil.copy(ROOT / "dev" / "run", root / "dev" / "run")
    caller = tmp_path / "elsewhere"
    caller.mkdir()
    return root, caller


@pytest.mark.parametrize("status", [0, 1])
def test_dev_run_shows_the_set_up_steps_and_runs_from_the_callers_folder(checkout, status):
    root, caller = checkout
    proc = run_child(root / "dev" / "run", "--data-dir", "here", command=True, sanitizers=False, cwd=caller,
                     check=False, timeout=60, env={"FAKE_SETUP_STATUS": str(status)})
    steps = ("setup: making the Python virtual environment in .venv\n"
             "setup: building the modules and the C++ tests in build/\n")
    if status == 0:
        assert (proc.returncode, proc.stderr) == (0, steps)
        assert proc.stdout == f"python {root}/host/velmar_host.py --data-dir here in {caller}\n"
    else:
        assert (proc.returncode, proc.stdout) == (1, "")
        assert proc.stderr == (steps + "-- The CXX compiler identification is GNU\n"
                               "[1/29] Building CXX object strategy/Velmar_Trune.cpp.o\ndev/run: setup failed\n")
