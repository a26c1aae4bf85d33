"""Shared test fixtures: where the built modules are, and a recording fake host."""

import contextlib
import gc
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("VELMAR_BUILD_DIR", ROOT / "build"))
MODULE_DIRS = [BUILD / "strategy", BUILD / "installer", BUILD / "odds"]
HOST_DIR = ROOT / "host"
TESTS_DIR = Path(__file__).resolve().parent

for path in [*MODULE_DIRS, HOST_DIR, TESTS_DIR]:
    if str(path) not in sys.path:
        sys.path.insert(0, str(path))


class Exhausted(AssertionError):
    """A scripted answer list ran out: the code made more calls than the script expects."""


class Recorder:
    """A stand-in module or object whose every operation is logged.

    Each call appends (name, args) to the shared `log` list, or
    (name, args, kwargs) when keywords are given, and answers from `answers`:
    a list is consumed one item per call, a callable is called with the
    arguments, an exception instance is raised, anything else is returned as
    it is. An operation without an answer returns None.
    """

    def __init__(self, log, prefix="", answers=None):
        object.__setattr__(self, "_log", log)
        object.__setattr__(self, "_prefix", prefix)
        object.__setattr__(self, "answers", dict(answers or {}))

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        full = self._prefix + name

        def operation(*args, **kwargs):
            self._log.append((full, args, kwargs) if kwargs else (full, args))
            return self._answer(name, args, kwargs)

        operation.__name__ = name
        return operation

    def _answer(self, name, args, kwargs):
        answer = self.answers.get(name)
        if isinstance(answer, list):
            if not answer:
                raise Exhausted(f"no scripted answer left for {self._prefix}{name}")
            answer = answer.pop(0)
        if isinstance(answer, BaseException):
            raise answer
        if callable(answer) and not isinstance(answer, type):
            return answer(*args, **kwargs)
        return answer


@pytest.fixture
def log():
    return []


@pytest.fixture(scope="session")
def odds_budget():
    """odds_budget(room) is the VELMAR_ODDS_MAX_MB that leaves about `room` MB to the exact odds' calls in this
    process: their budget holds the interpreter as the module found it, which a refusal of a case no budget
    fits tells (what is left of the budget given)."""
    import re

    import Velmar_Trune_Odds

    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("VELMAR_ODDS_MAX_MB", "512")
        with pytest.raises(ValueError) as refused:
            Velmar_Trune_Odds.sessions(1000, 0.01, 10000, 10000, 10000, 2)
    left = int(re.search(r"more than the (\d+) MB left of the 512 MB budget", str(refused.value)).group(1))
    return lambda room: str(512 - left + room)


@pytest.fixture(scope="session")
def inst(tmp_path_factory):
    """The installer, imported here against an empty packaged-files folder, so
    that its own run patches nothing."""
    sys._MEIPASS = str(tmp_path_factory.mktemp("empty_bundle"))
    try:
        import Add_strategy_Velmar_Trune
    finally:
        del sys._MEIPASS
    return Add_strategy_Velmar_Trune


@pytest.fixture
def vt():
    """The strategy module, with every module attribute restored after the test."""
    import Velmar_Trune

    saved = dict(vars(Velmar_Trune))
    yield Velmar_Trune
    for name in list(vars(Velmar_Trune)):
        if name not in saved:
            delattr(Velmar_Trune, name)
    for name, value in saved.items():
        setattr(Velmar_Trune, name, value)


def execute_definition(module, target):
    """Runs the execution step of `module`'s definition against `target`, as
    the import machinery would for a module object made from that definition."""
    import ctypes

    get_def = ctypes.pythonapi.PyModule_GetDef
    get_def.restype, get_def.argtypes = ctypes.c_void_p, [ctypes.py_object]
    exec_def = ctypes.pythonapi.PyModule_ExecDef
    exec_def.restype, exec_def.argtypes = ctypes.c_int, [ctypes.py_object, ctypes.c_void_p]
    return exec_def(target, get_def(module))


SANITIZER_VARS = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")
CHILD_PROGRAMS = TESTS_DIR / "child_programs"

# A test run started where Ctrl-C is ignored (a job put in the background by a shell that has no job
# control, nohup) would hand that on to every child, whose interpreter then keeps ignoring it: the
# children that tests interrupt get Ctrl-C as a player's interpreter does.
if sys.platform != "win32" and signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


def child_env(env=None, *, sanitizers=True):
    """The environment of a child process: this one's, with the built modules
    and the simulated host first on PYTHONPATH, then `env` over it. Without
    `sanitizers`, no sanitizer runtime is preloaded: for tools that are not
    under test (a browser, a mail server, the Windows build's tools). A
    variable given as None is left out."""
    full = {k: v for k, v in os.environ.items() if sanitizers or k not in SANITIZER_VARS}
    # The modules first, then what this interpreter was given (the Windows
    # test run brings its test tools that way).
    inherited = [os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []
    full["PYTHONPATH"] = os.pathsep.join([*(str(p) for p in [*MODULE_DIRS, HOST_DIR]), *inherited])
    full.update(env or {})
    return {k: v for k, v in full.items() if v is not None}


def child_argv(argv, command):
    """A Python child's arguments after this interpreter, or a command as it is."""
    argv = [str(a) for a in argv]
    return argv if command else [sys.executable, *argv]


def start_child(*argv, env=None, cwd=None, sanitizers=True, command=False, **popen):
    """Starts a child as run_child() does and returns the Popen, for a test
    that talks to it while it runs: text streams, both outputs piped unless
    `popen` says otherwise."""
    popen = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **popen}
    return subprocess.Popen(child_argv(argv, command), cwd=cwd, env=child_env(env, sanitizers=sanitizers), text=True,
                            **popen)


def finish_child(proc, check=True, timeout=300):
    """Waits for a child from start_child(); with `check`, a non-zero exit
    fails the test with its exit status and both streams."""
    out, err = proc.communicate(timeout=timeout)
    done = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
    if check:
        check_child(done)
    return done


def check_child(proc):
    if proc.returncode != 0:
        pytest.fail(f"child exited {proc.returncode}: {proc.args}\n--- stdout\n{proc.stdout}\n--- stderr\n{proc.stderr}")
    return proc


def run_child(*argv, env=None, cwd=None, check=True, sanitizers=True, command=False, timeout=300, input=None):
    """The one way tests run a child process: `argv` are a Python child's
    arguments (a program file and its arguments, or -c and code), or with
    `command` a whole command line. The child sees the built modules (see
    child_env()). Returns the CompletedProcess with both streams as text; with
    `check`, a non-zero exit fails the test showing both streams."""
    proc = subprocess.run(child_argv(argv, command), cwd=cwd, env=child_env(env, sanitizers=sanitizers),
                          capture_output=True, text=True, timeout=timeout, input=input)
    return check_child(proc) if check else proc


def run_python(code, **options):
    """Runs the program text `code` (dedented) through run_child()."""
    code = textwrap.dedent(code)
    with contextlib.ExitStack() as stack:
        if sys.platform == "win32" and len(code) > 8000:
            # A Windows command line holds at most 32767 characters: a long
            # program goes through a file, run as the same "<string>".
            program = stack.enter_context(tempfile.TemporaryDirectory())
            path = os.path.join(program, "program.py")
            with open(path, "w", encoding="utf-8") as f:
                f.write(code)
            code = f"exec(compile(open({path!r}, encoding='utf-8').read(), '<string>', 'exec'))"
        return run_child("-c", code, **options)


DRIVER = HOST_DIR / "velmar_host.py"


def driver_env(env=None, display=None):
    """What a `dev/run` child adds to child_env(): the built modules of this
    checkout, no display unless given, its output unbuffered."""
    return {"DISPLAY": display, "VELMAR_BUILD_DIR": str(BUILD), "PYTHONUNBUFFERED": "1", **(env or {})}


def run_driver(*args, env=None, timeout=240, display=None, cwd=None):
    """The host's command line (`dev/run`) with `args` through run_child(); its
    exit status is the test's to check."""
    return run_child(DRIVER, *args, env=driver_env(env, display), timeout=timeout, cwd=cwd, check=False)


def start_driver(*args, env=None, display=None, cwd=None, **popen):
    """The host's command line started through start_child()."""
    return start_child(DRIVER, *args, env=driver_env(env, display), cwd=cwd, **popen)


@pytest.fixture
def dev_run(vt, monkeypatch):
    """The host's command line in this process, called as run_driver() is: dev_run(*args, env=None,
    cwd=None, terminal=False) gives a CompletedProcess with the exit status, the standard output (the host's
    and the strategy's lines) and the standard error (the host's messages, its logging; with `terminal`, a
    stream that says it is a terminal). Each call starts from a fresh table, no records and the chart's
    default settings, without a display; the table and the chart it leaves stay for the test to look at.
    `env`, `cwd` and whatever the command sets in the environment hold for that call only."""
    import io
    import logging

    import Live_Graph
    import messages
    import Rotamat
    import velmar_host

    messages.log_to_stderr()
    handler = next(h for h in messages.log.handlers if type(h) is logging.StreamHandler)     # not pytest's

    class Terminal(io.StringIO):
        def isatty(self):
            return True

    def run(*args, env=None, cwd=None, terminal=False):
        argv = [str(a) for a in args]
        out, err = io.StringIO(), (Terminal if terminal else io.StringIO)()
        monkeypatch.setattr(Rotamat, "_table", None)
        monkeypatch.setattr(Rotamat, "_store", None)
        monkeypatch.setattr(Live_Graph, "settings", dict(Live_Graph.DEFAULTS))
        monkeypatch.setattr(Live_Graph, "last_graph", None)
        environ, folder = dict(os.environ), os.getcwd()
        os.environ.pop("DISPLAY", None)
        os.environ.update(env or {})
        stream = handler.setStream(err)
        try:
            if cwd is not None:
                os.chdir(cwd)
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                status = velmar_host.main(argv)
        finally:
            handler.setStream(stream)
            os.chdir(folder)
            os.environ.clear()
            os.environ.update(environ)
        return subprocess.CompletedProcess([str(DRIVER), *argv], status, out.getvalue(), err.getvalue())

    return run


ARTIFACTS = BUILD / "test-artifacts"       # what a test leaves to be looked at, such as its charts as pictures


def svg_to_png(svg, png, size):
    """The chart `svg` (a file) as a browser draws it at `size` (width, height), kept as the picture `png`."""
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    run_child(shutil.which("chromium") or "/usr/bin/chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
              "--disable-dev-shm-usage", "--hide-scrollbars", f"--screenshot={png}",
              f"--window-size={size[0]},{size[1]}", svg.as_uri(),
              command=True, sanitizers=False, timeout=120)
    assert png.stat().st_size > 5000


def pytest_collection_finish(session):
    """Everything alive once the tests are collected (the modules, the test
    items) stays alive to the end: it is moved out of the collector's reach,
    so that each full collection (block_growth() makes thousands) looks only
    at what the tests made since."""
    gc.freeze()


def block_growth(run, repeats, settle=None):
    """Allocated blocks gained over `repeats` calls of `run`, measured after a
    first batch of `settle` calls (as many as `repeats` unless given) in which
    the interpreter's caches settle. A leak of one object per call shows as
    `repeats` blocks; the allocator's own noise stays well below half of
    that. A run that looks names up afresh clears the interpreter's type
    attribute cache at its end (sys._clear_type_cache()), where they would
    otherwise stay until evicted."""
    if os.environ.get("VELMAR_SANITIZED"):
        pytest.skip("the allocator is bypassed: block counts are not kept")

    def batch(calls):
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(calls):
            run()
        gc.collect()
        return sys.getallocatedblocks() - before

    batch(repeats if settle is None else settle)
    return batch(repeats)
