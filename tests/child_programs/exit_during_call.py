"""Starts one exported function on a daemon thread, waits until the call is
under way (inside a host callback, or deep in a long native estimate), then
lets the interpreter exit while the thread is still inside the module.

Usage: exit_during_call.py FUNCTION
"""

import sys
import threading
import time

import Velmar_Trune as vt

inside = threading.Event()


def stay():
    """A host operation that never finishes: the thread keeps handing the
    interpreter back while it waits."""
    inside.set()
    while True:
        time.sleep(0.001)


class Stalling:
    """Any attribute is an operation that stalls."""

    def __getattr__(self, name):
        return lambda *args, **kwargs: stay()


def native_estimate():
    inside.set()
    while True:  # a long estimate that runs natively, pausing now and then
        vt.Velmar_Trune_Percentage(0.01, 1000, 500, 1000, "user", True)


CALLS = {
    "read_data_from_file": lambda: (setattr(vt, "os", Stalling()), vt.read_data_from_file("settings.json")),
    "process_data": lambda: vt.process_data(Stalling()),
    "scan_n_numbers": lambda: (setattr(vt, "Rotamat", Stalling()),
                               vt.scan_n_numbers("Lumen", "T7", "USD", 100, 100, "v2", 3, [8], True)),
    "Velmar_Trune_Strategy": lambda: (setattr(vt, "Rotamat", Stalling()),
                                      vt.Velmar_Trune_Strategy("Lumen", "T7", "USD", 1, 100, 20, 100,
                                                               ["option 1", 0], "p@example.com", "v2", False)),
    "Velmar_Trune_Simulator": lambda: (setattr(vt, "random", Stalling()),
                                       vt.Velmar_Trune_Simulator(1, 100, 20, 100)),
    "Velmar_Trune_Percentage": native_estimate,
    "Velmar_Trune_Optimal_Base_Unit": lambda: (setattr(vt, "Rotamat", Stalling()),
                                               vt.Velmar_Trune_Optimal_Base_Unit("Lumen", "T7", "USD", 100, 20,
                                                                                 100, "user")),
}

call = CALLS[sys.argv[1]]
vt.print = lambda *args: None
threading.Thread(target=call, daemon=True).start()
inside.wait()
time.sleep(0.02)
