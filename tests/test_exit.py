"""The interpreter exits while a daemon thread is inside the module: the
process ends cleanly, whatever the thread was doing."""

import os
import sys

import pytest

from conftest import CHILD_PROGRAMS, run_child

PROGRAM = CHILD_PROGRAMS / "exit_during_call.py"
FUNCTIONS = ["read_data_from_file", "process_data", "scan_n_numbers", "Velmar_Trune_Strategy",
             "Velmar_Trune_Simulator", "Velmar_Trune_Percentage", "Velmar_Trune_Optimal_Base_Unit"]
# Each run is a fresh interpreter; Windows starts them several times slower
# (and ends such threads without unwinding them).
RUNS = 3 if sys.platform == "win32" else 8


# The interpreter ends such a thread with pthread_exit, a forced unwind that
# leaves the poisoned redzones of the sanitizer build's frames in place; the
# thread's teardown then trips AddressSanitizer's own consistency check.
@pytest.mark.skipif(bool(os.environ.get("VELMAR_SANITIZED")),
                    reason="AddressSanitizer does not follow a forced unwind of its instrumented frames")
@pytest.mark.parametrize("function", FUNCTIONS)
def test_exit_while_a_daemon_thread_is_inside(function, tmp_path):
    for run in range(RUNS):
        proc = run_child(PROGRAM, function, cwd=tmp_path, check=False, timeout=60)
        assert (proc.returncode, proc.stderr) == (0, ""), f"run {run}: exit status {proc.returncode}\n{proc.stderr}"
