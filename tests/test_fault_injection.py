"""Fault injection over live play, the base-unit search and the installer's
operations.

A scripted run is made once cleanly, counting every operation it asks of the
outside world: the table (Rotamat), the statistics window, the clock and
sleeps, print, the date, the built-ins called by name, and the settings
reader's os/open/json calls. Then the run is repeated once for every k, with
the k-th of those operations raising an exception of its own. Each time the
run must end with exactly that exception object, carrying the traceback
entries of the exported functions that were running and nothing else;
nothing after the failing operation may happen; no reference may leak; and
the interpreter must be able to play the clean run again.

The installer's operations catch such errors: there every fault must be
reported, leave the page as it was and leave no temporary file behind."""

import builtins
import ctypes
import gc
import io
import json
import os
import sys

import pytest

from conftest import Recorder, block_growth
from fake_table import CASINO, FixedDate, install, module_entries


class InjectedFault(Exception):
    """Raised by the k-th operation of a run."""


class InjectedInterrupt(BaseException):
    """The same, for a fault that does not derive from Exception."""


def pending_error():
    """The error the interpreter holds as set but not yet raised, if any.

    Native code must not call back into the interpreter while an error is
    set. Python code cannot see such an error, but a call through ctypes'
    pythonapi raises it once the called function returns."""
    try:
        ctypes.pythonapi.PyErr_Occurred()
    except BaseException as error:
        return error
    return None


class FaultLog(list):
    """The shared call log; its `fail_at`-th entry raises instead of letting
    the operation run. `running` is the stack of the module's exported
    functions entered through the module's namespace, as it stood then.
    An operation called while an error is set is kept in `called_in_error`
    and fails with AssertionError.

    A log is made for each run, and each run starts with the interpreter's
    type attribute cache empty: on a cache miss the interpreter drops an error
    that was left set, so native code that carries on after a failed call is
    seen to carry on, instead of failing by chance at its next look-up."""

    def __init__(self, fail_at=None, fault=InjectedFault):
        super().__init__()
        sys._clear_type_cache()
        self.fail_at = fail_at
        self.fault_type = fault
        self.fault = None
        self.running = []
        self.running_at_fault = None
        self.called_in_error = []

    def append(self, call):
        stale = pending_error()
        if stale is not None:
            self.called_in_error.append((call[0], stale))
            raise AssertionError(f"{call[0]} called while {stale!r} was set")
        super().append(call)
        if len(self) == self.fail_at:
            self.fault = self.fault_type(f"injected at operation {len(self)}: {call[0]}")
            self.running_at_fault = list(self.running)
            raise self.fault


def traced(vt, log):
    """The standard facilities and built-ins that live play reaches, logged
    like the host. Exported functions that one exported function calls by
    name are wrapped so that the log knows which of them were running."""
    os_path = Recorder(log, "os.path.", {"join": os.path.join})
    traced_os = Recorder(log, "os.", {name: getattr(os, name)
                                      for name in ("getenv", "makedirs", "stat", "open", "fstat", "ftruncate", "close")})
    object.__setattr__(traced_os, "path", os_path)
    vt.os = traced_os
    for name in ["open", "round", "int", "range", "min"]:
        builtin = getattr(builtins, name)
        # a class given as the answer would be handed back, not called
        setattr(vt, name, getattr(Recorder(log, "", {name: lambda *args, f=builtin: f(*args)}), name))
    vt.json = Recorder(log, "json.", {"load": json.load})
    vt.datetime = Recorder(log, "datetime.", {"now": FixedDate.now})
    for name in ["scan_n_numbers", "read_data_from_file"]:
        real = getattr(vt, name)
        real = getattr(real, "__wrapped__", real)  # not a wrapper of an earlier run's wrapper

        def entered(*args, real=real, name=name):
            log.running.append(name)
            try:
                return real(*args)
            finally:
                log.running.pop()

        entered.__wrapped__ = real
        setattr(vt, name, entered)


def plain(calls):
    """The log with each file object shown by its name and mode, and each
    descriptor the settings file is used through as "fd": a rerun opens files
    of its own (and a run whose own os.close failed keeps its descriptor)."""
    def show(value):
        if not isinstance(value, io.IOBase):
            return value
        return ("file", "fd" if type(value.name) is int else value.name, value.mode)

    def shown(call):
        args = tuple(show(arg) for arg in call[1])
        if call[0] in ("open", "os.fstat", "os.ftruncate", "os.close") and args and type(args[0]) is int:
            args = ("fd", *args[1:])
        return (call[0], args, *call[2:])
    return [shown(call) for call in calls]


def expect_fault(run, log, outer, clean_log):
    """Runs `run` with the log's fault armed and checks how it ended."""
    k = log.fail_at
    label = f"fault at operation {k} of {len(clean_log)}: {clean_log[k - 1]}"
    with pytest.raises(InjectedFault) as excinfo:
        run()
    exc = excinfo.value
    assert log.called_in_error == [], label
    assert exc is log.fault, label
    assert type(exc) is InjectedFault and str(exc) == f"injected at operation {k}: {clean_log[k - 1][0]}", label
    # raised with no other error pending: nothing ran while an error was set
    assert exc.__context__ is None and exc.__cause__ is None, label
    expected = [outer, *(f"Velmar_Trune.{name}" for name in log.running_at_fault)]
    assert module_entries(exc) == expected, label
    # nothing after the failing operation: the log is the clean run's, cut there
    assert plain(log) == plain(clean_log[:k]), label


def sweep(make_run, outer):
    """Runs cleanly once, then with a fault at every operation. `make_run(log)`
    installs the fakes on `log` and gives the run. Gives the clean log and
    result."""
    clean = FaultLog()
    result = make_run(clean)()
    clean_log = list(clean)
    for k in range(1, len(clean_log) + 1):
        log = FaultLog(k)
        expect_fault(make_run(log), log, outer, clean_log)
    return clean_log, result


def leaking_faults(make_run, every=None, repeats=6, fault=InjectedFault):
    """The faults after which allocated blocks grow. They are counted over
    the whole sweep of faults first (every fault once per sweep, after one
    sweep in which the caches settle); only when that count grows are they
    counted fault by fault, to name the faults that leak. A leak of one object
    per run shows as `repeats` blocks either way; the allocator's noise stays
    well below half of that."""
    if every is None:
        clean = FaultLog()
        make_run(clean)()
        every = range(1, len(clean) + 1)

    def run(k):
        try:
            make_run(FaultLog(k, fault=fault))()
        except fault:
            pass
        sys._clear_type_cache()

    def sweep():
        for k in every:
            run(k)

    if block_growth(sweep, repeats, settle=1) < repeats // 2:
        return []
    leaks = []
    for k in every:
        growth = block_growth(lambda: run(k), repeats)
        if growth >= repeats // 2:
            leaks.append((k, growth))
    return leaks


def healthy(make_run, clean_log, result):
    """A clean run after all the faults makes the same calls and ends the same."""
    log = FaultLog()
    assert make_run(log)() == result
    assert plain(log) == plain(clean_log) and log.called_in_error == []


# ---- live sessions ----

SESSION = "Velmar_Trune.Velmar_Trune_Strategy"

# The settings the front end saved, for the session that reads them.
SAVED = {"velmar_trun_option": "option 2", "wait": "2"}


def session_answers():
    """A table that is lit at first, then plays three rounds: a loss, a win,
    a win that reaches the goal. The first round is placed chip by chip, the
    second with a doubling plan, the third chip by chip; the table is scanned
    before the first and the third."""
    return dict(
        is_light=[True, False],
        # scan: history 1, 2 | loss 0 | win 8 | scan: 3, then 4 | win 17
        result_check=[1, 2, 0, 8, 3, 4, 17],
        optimize_bet_placement=["Old way", "plan", ([1, 0], [0, 1]), "Old way"],
    )


def fresh(value):
    """A new object equal to `value`. A reference the module kept by mistake
    then holds memory that would otherwise be freed, and shows as a leak."""
    if isinstance(value, (bool, type(None))):
        return value
    if isinstance(value, int):
        return int(str(value))  # those from -5 to 256 are shared anyway
    if isinstance(value, float):
        return float(repr(value))
    if isinstance(value, str):
        return "".join(list(value))
    if isinstance(value, list):
        return [fresh(item) for item in value]
    raise TypeError(value)


# Arguments of Velmar_Trune_Strategy: casino, table, currency, base_unit,
# initial_balance, goal, max_loss, number, to_addr, version, liveStats.
SESSIONS = {
    # 1000 − 8 (loss) → 992 + 28 (win) → 1020 + 28 (win) → 1048, the goal of 40 reached
    "option 1, settings given": [CASINO, "T7", "USD", 1, 1000, 40, 1000, ["option 1", 2], "p@example.com", "v2",
                                 True],
    # 1000 − 2.0 → 998.0 + 7.0 → 1005.0 + 7.0 → 1012.0, the goal of 10 reached
    "option 2 at Stake_us, settings read": ["Stake_us", "T7", "USD", 0.5, 1000, 10, 1000, 0, "p@example.com", "v2",
                                            True],
}


@pytest.fixture
def session_run(vt, monkeypatch, tmp_path):
    """Gives make_run(name) for the scripted sessions above."""
    monkeypatch.setenv("APPDATA", str(tmp_path))
    monkeypatch.delenv("VELMAR_TRUNE_FROM_ADDR", raising=False)
    settings = tmp_path / "Quorvane_Roulette" / "form_data.txt"

    def make_run(name):
        def make(log):
            if SESSIONS[name][7] == 0:
                settings.parent.mkdir(exist_ok=True)
                settings.write_text(json.dumps(SAVED))
            install(vt, log, fake_scan=False, **session_answers())
            traced(vt, log)
            return lambda: vt.Velmar_Trune_Strategy(*fresh(SESSIONS[name]))
        return make

    make_run.settings = settings
    return make_run


@pytest.mark.parametrize("name", SESSIONS)
def test_every_fault_ends_a_session_at_once(session_run, name):
    make_run = session_run(name)
    settings = session_run.settings
    from_file = SESSIONS[name][7] == 0

    clean = FaultLog()
    assert make_run(clean)() is None
    clean_log = list(clean)
    names = [call[0] for call in clean_log]
    # the run covers what it is meant to: the light-state wait, the window,
    # the real scan, both placement kinds, a loss and wins, the whole close
    for op in ["Rotamat.mute", "Rotamat.speak_message", "Live_Graph.LiveGraph", "Rotamat.save_last_results",
               "Rotamat.find_best_combination", "Rotamat.click_at_double", "Rotamat.save_data",
               "Rotamat.send_email", "window.run", "datetime.now"]:
        assert op in names, op
    assert clean_log[-2][0] == "Rotamat.send_email" and clean_log[-2][1][3] == "Won"
    if from_file:
        emptied = names.index("os.ftruncate") + 1  # the call that empties the file
        assert clean_log[emptied - 1][1][1:] == (0,)
        assert names[:11] == ["os.getenv", "os.path.join", "os.makedirs", "os.path.join", "os.stat", "os.open",
                              "open", "os.fstat", "json.load", "os.open", "os.fstat"]

    for k in range(1, len(clean_log) + 1):
        log = FaultLog(k)
        run = make_run(log)
        expect_fault(run, log, SESSION, clean_log)
        if from_file:
            # the saved settings are emptied only by the session's own open
            assert settings.read_text() == ("" if k > emptied else json.dumps(SAVED)), k

    healthy(make_run, clean_log, None)


@pytest.mark.parametrize("name", SESSIONS)
def test_injected_faults_leak_nothing(session_run, name):
    assert leaking_faults(session_run(name)) == []


# ---- the table scan ----

SCAN = "Velmar_Trune.scan_n_numbers"

SCANS = {
    # the history read stops at a hit; later a hit empties the count; the
    # smallest chip goes on black and comes back every pass
    "another casino": (CASINO, 3, dict(result_check=[1, 8, 4, 17, 5, 6, 7])),
    # a result read only when the display changed; a hit empties the count
    "Stake_us": ("Stake_us", 2, dict(result_check=[1, 8, 2, 3],
                                     is_there_a_difference=[True, False, True, True, True])),
}


@pytest.fixture
def scan_run(vt):
    def make_run(name):
        casino, scan_times, answers = SCANS[name]

        def make(log):
            install(vt, log, fake_scan=False, **{op: list(a) for op, a in answers.items()})
            args = [casino, "T7", "USD", 920.5, 1000, "v2", scan_times, [8, 11, 17, 20, 27, 30, 31, 34], True]
            return lambda: vt.scan_n_numbers(*fresh(args))
        return make
    return make_run


@pytest.mark.parametrize("name", SCANS)
def test_every_fault_ends_a_scan_at_once(scan_run, name):
    make_run = scan_run(name)
    clean_log, result = sweep(make_run, SCAN)
    assert result is None
    names = {call[0] for call in clean_log}
    if name == "Stake_us":
        assert "Rotamat.click_on_black" not in names and "Rotamat.save_last_results" in names
    else:
        assert {"Rotamat.click_at_undo", "time.sleep"} <= names
    healthy(make_run, clean_log, result)


@pytest.mark.parametrize("name", SCANS)
def test_scan_faults_leak_nothing(scan_run, name):
    assert leaking_faults(scan_run(name)) == []


# ---- the base-unit search ----

SEARCH = "Velmar_Trune.Velmar_Trune_Optimal_Base_Unit"
ESTIMATE = "Velmar_Trune.Velmar_Trune_Percentage"
REPETITIONS = 10000


@pytest.fixture
def search_run(vt):
    """A search over the chips 0.5, 1 and 500 (which exceeds the goal), whose
    estimates run a replaced simulator answering "yes" every second call."""
    def make(log):
        vt.print = Recorder(log).print
        vt.Rotamat = Recorder(log, "Rotamat.", {"get_base_units": lambda *a: [0.5, 1, 500]})
        calls = []

        def simulator(*args):
            calls.append(None)
            log.append(("Velmar_Trune_Simulator", args))
            return "yes" if len(calls) % 2 else "no"

        vt.Velmar_Trune_Simulator = simulator
        return lambda: vt.Velmar_Trune_Optimal_Base_Unit(CASINO, "T7", "USD", 100, 20, 100, "user")
    return make


# print, get_base_units, then 10000 play-throughs per chip that fits
SEARCH_FAULTS = {
    "print": 1,
    "get_base_units": 2,
    "first play-through": 3,
    "second play-through": 4,
    "last play-through of the first chip": 2 + REPETITIONS,
    "first play-through of the second chip": 3 + REPETITIONS,
    "last play-through": 2 + 2 * REPETITIONS,
}


def test_every_kind_of_fault_ends_the_search_at_once(search_run):
    clean = FaultLog()
    assert search_run(clean)() == (0.5, 50.0)
    clean_log = list(clean)
    assert len(clean_log) == 2 + 2 * REPETITIONS

    for what, k in SEARCH_FAULTS.items():
        log = FaultLog(k)
        with pytest.raises(InjectedFault) as excinfo:
            search_run(log)()
        exc = excinfo.value
        assert log.called_in_error == [], what
        assert exc is log.fault and str(exc) == f"injected at operation {k}: {clean_log[k - 1][0]}", what
        assert exc.__context__ is None, what
        in_estimate = k > 2
        assert module_entries(exc) == [SEARCH, *([ESTIMATE] if in_estimate else [])], what
        assert list(log) == clean_log[:k], what

    healthy(search_run, clean_log, (0.5, 50.0))


def test_search_faults_leak_nothing(search_run):
    assert leaking_faults(search_run, SEARCH_FAULTS.values(), repeats=4) == []


# ---- the installer's operations ----

class TracedFile:
    """A file as the installer's `open` gives it, its methods logged."""

    def __init__(self, log, file):
        self._log, self._file = log, file

    def _call(self, name, *args):
        self._log.append(("file." + name, ()))
        return getattr(self._file, name)(*args)

    def __enter__(self):
        self._call("__enter__")
        return self

    def __exit__(self, *exc):
        try:
            self._log.append(("file.__exit__", ()))
        except BaseException:
            self._file.close()  # only the answer fails; the real file still closes
            raise
        return self._file.__exit__(*exc)

    def readlines(self):
        return self._call("readlines")

    def writelines(self, lines):
        return self._call("writelines", lines)

    def flush(self):
        return self._call("flush")

    def fileno(self):
        return self._call("fileno")

    def close(self):
        return self._call("close")




@pytest.fixture
def installer_run(monkeypatch, tmp_path):
    """Gives make_run(operation, anchor) over a five-line page; the run
    returns what the operation printed. Calls are logged only while an
    operation runs."""
    import shutil
    import tempfile

    sys._MEIPASS = str(tmp_path / "empty_bundle")  # no front end here: the import patches nothing
    os.mkdir(sys._MEIPASS)
    try:
        import Add_strategy_Velmar_Trune as inst
    finally:
        del sys._MEIPASS
    running = [None]

    # What the rewrite of a page asks of the standard modules besides `open`.
    for prefix, owner, names in [("os.path", os.path, ["realpath", "dirname", "basename", "samestat"]),
                                 ("os", os, ["fsdecode", "fsync", "replace", "close", "remove", "stat", "fstat",
                                             "lstat", "fchmod", "geteuid"]),
                                 ("tempfile", tempfile, ["mkstemp"]), ("shutil", shutil, ["copymode"])]:
        for name in filter(lambda name: hasattr(owner, name), names):  # no fchmod or geteuid on Windows
            def call(*args, real=getattr(owner, name), label=f"{prefix}.{name}", **kwargs):
                if running[0] is not None:
                    running[0].append((label, ()))
                return real(*args, **kwargs)

            monkeypatch.setattr(owner, name, call)
    page = tmp_path / "page.txt"

    def make_run(operation, anchor):
        def make(log):
            # An earlier run's file objects, kept in reference cycles through
            # its errors' tracebacks, are freed (and so closed) first: on
            # Windows a handle left open that way made the next run's
            # os.replace fail.
            gc.collect()
            page.write_bytes(b"K\nL\nM\nN\n")
            printed = []

            def traced_open(*args):
                log.append(("open", args[1:]))
                return TracedFile(log, open(*args))

            def traced_print(*args):
                log.append(("print", ()))
                printed.append(args)

            def run():
                inst.open, inst.print = traced_open, traced_print
                running[0] = log
                try:
                    assert getattr(inst, operation)(str(page), "\nX\n", anchor) is None
                finally:
                    running[0] = None
                    del inst.open, inst.print
                return printed
            return run
        return make

    make_run.page = page
    return make_run


INSERTIONS = [("add_code_after_line", "K"), ("add_code_after_two_lines", "K"), ("add_code_after_three_lines", "K"),
              ("add_code_after_line", "absent")]


@pytest.mark.parametrize("operation, anchor", INSERTIONS)
def test_every_fault_in_an_insertion_is_reported_and_changes_nothing(installer_run, operation, anchor):
    make_run = installer_run(operation, anchor)
    page = installer_run.page
    clean = FaultLog()
    clean_printed = make_run(clean)()
    inserted = page.read_bytes()
    clean_log = list(clean)
    names = [call[0] for call in clean_log]
    if anchor == "absent":
        assert clean_printed == [("Target line 'absent' not found in file. Code not added.",)]
        assert inserted == b"K\nL\nM\nN\n" and "os.replace" not in names
    else:
        assert clean_printed == [] and inserted != b"K\nL\nM\nN\n"
        # the page's owner and mode given through the descriptor, its name checked before the replacement
        given = {"os.fchmod"} if hasattr(os, "fchmod") else set()
        assert {"tempfile.mkstemp", "file.writelines", "os.fsync", *given, "os.lstat", "os.path.samestat",
                "os.replace"} <= set(names) and "shutil.copymode" not in names

    for k in range(1, len(clean_log) + 1):
        label = f"fault at operation {k} of {len(clean_log)}: {clean_log[k - 1]}"
        log = FaultLog(k)
        printed = make_run(log)()
        assert printed == [(f"An error occurred: {log.fault}",)], label
        assert log.called_in_error == [], label
        assert page.read_bytes() == b"K\nL\nM\nN\n", label
        assert [p.name for p in page.parent.iterdir() if p.is_file()] == ["page.txt"], label

        # a fault that does not derive from Exception reaches the caller
        log = FaultLog(k, fault=InjectedInterrupt)
        with pytest.raises(InjectedInterrupt) as excinfo:
            make_run(log)()
        assert excinfo.value is log.fault and log.called_in_error == [], label
        assert page.read_bytes() == b"K\nL\nM\nN\n", label
        assert [p.name for p in page.parent.iterdir() if p.is_file()] == ["page.txt"], label

    assert make_run(FaultLog())() == clean_printed
    assert page.read_bytes() == inserted


@pytest.mark.parametrize("operation, anchor", INSERTIONS)
def test_insertion_faults_leak_nothing(installer_run, operation, anchor):
    make_run = installer_run(operation, anchor)
    assert leaking_faults(make_run) == []
    assert leaking_faults(make_run, fault=InjectedInterrupt) == []
