"""Shared test fixtures: where the built modules are, and a recording fake host."""

import contextlib
import gc
import os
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


def run_python(code, cwd=None, env=None, check=True):
    """Runs `code` in a fresh interpreter that sees the built modules.

    Returns the CompletedProcess; with `check`, a non-zero exit fails the test
    with the child's exit status, output and error output.
    """
    full_env = dict(os.environ)
    # The modules first, then what this interpreter was given (the Windows
    # test run brings its test tools that way).
    inherited = [os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []
    full_env["PYTHONPATH"] = os.pathsep.join([*(str(p) for p in [*MODULE_DIRS, HOST_DIR]), *inherited])
    full_env.update(env or {})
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
        proc = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=full_env,
                              capture_output=True, text=True, timeout=300)
    if check and proc.returncode != 0:
        pytest.fail(f"child exited {proc.returncode}\n--- stdout\n{proc.stdout}\n--- stderr\n{proc.stderr}")
    return proc


def run_program(path, *args, cwd=None, env=None, check=True):
    """Runs the program file `path` with `args` in a fresh interpreter that
    sees the built modules, as run_python does for a program in a string."""
    full_env = dict(os.environ)
    inherited = [os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []
    full_env["PYTHONPATH"] = os.pathsep.join([*(str(p) for p in [*MODULE_DIRS, HOST_DIR]), *inherited])
    full_env.update(env or {})
    proc = subprocess.run([sys.executable, str(path), *map(str, args)], cwd=cwd, env=full_env,
                          capture_output=True, text=True, timeout=300)
    if check and proc.returncode != 0:
        pytest.fail(f"child exited {proc.returncode}\n--- stdout\n{proc.stdout}\n--- stderr\n{proc.stderr}")
    return proc


def driver_env(env=None, display=None):
    """The environment of a `dev/run` child: the built modules of this checkout, no display unless given."""
    full = dict(os.environ)
    full.pop("DISPLAY", None)
    full["VELMAR_BUILD_DIR"] = str(BUILD)
    if display:
        full["DISPLAY"] = display
    full.update(env or {})
    return full


def run_driver(*args, env=None, timeout=240, display=None, cwd=None):
    """Runs the host's command line (`dev/run`) with `args`; the finished process."""
    return subprocess.run([sys.executable, str(HOST_DIR / "velmar_host.py"), *map(str, args)],
                          env=driver_env(env, display), capture_output=True, text=True, timeout=timeout, cwd=cwd)


def block_growth(run, repeats):
    """Allocated blocks gained over `repeats` calls of `run`, measured after a
    first batch of the same size in which the interpreter's caches settle. A
    leak of one object per call shows as `repeats` blocks; the allocator's own
    noise stays well below half of that. A run that looks names up afresh
    clears the interpreter's type attribute cache at its end
    (sys._clear_type_cache()), where they would otherwise stay until evicted."""
    if os.environ.get("VELMAR_SANITIZED"):
        pytest.skip("the allocator is bypassed: block counts are not kept")

    def batch():
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(repeats):
            run()
        gc.collect()
        return sys.getallocatedblocks() - before

    batch()
    return batch()
