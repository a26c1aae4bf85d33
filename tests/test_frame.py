"""The strategy module's load rules, attributes and calling conventions."""

import ctypes
import datetime
import random
import sys
import sysconfig
import time
import types
from pathlib import Path

import pytest

from conftest import BUILD, Recorder, block_growth, execute_definition, run_child, run_python

import Velmar_Trune

EXPORTED = ["read_data_from_file", "process_data", "scan_n_numbers", "Velmar_Trune_Strategy",
            "Velmar_Trune_Simulator", "Velmar_Trune_Percentage", "Velmar_Trune_Optimal_Base_Unit"]


def module_entries(excinfo):
    """The traceback entries the module added, as (function name, file name)."""
    entries = []
    tb = excinfo.value.__traceback__
    while tb:
        code = tb.tb_frame.f_code
        if code.co_filename == "Velmar_Trune":
            entries.append((code.co_name, code.co_filename))
        tb = tb.tb_next
    return entries


# ---- the module object and its attributes ----

def test_attributes_are_bound_in_order():
    import json
    import os
    import Live_Graph
    import Rotamat

    names = [n for n in vars(Velmar_Trune) if not n.startswith("__")]
    assert names == ["Rotamat", "time", "random", "os", "json", "datetime", "Live_Graph", *EXPORTED]
    assert Velmar_Trune.Rotamat is Rotamat and Velmar_Trune.Live_Graph is Live_Graph
    assert (Velmar_Trune.time, Velmar_Trune.random, Velmar_Trune.os, Velmar_Trune.json) == (time, random, os, json)
    assert Velmar_Trune.datetime is datetime.datetime
    assert Velmar_Trune.__doc__ is None


@pytest.mark.parametrize("name", EXPORTED)
def test_exported_functions_are_plain_builtins(name):
    fn = getattr(Velmar_Trune, name)
    assert type(fn) is types.BuiltinFunctionType
    assert fn.__name__ == name and fn.__module__ == "Velmar_Trune" and fn.__doc__ is None
    assert fn.__self__ is Velmar_Trune


def test_module_spec_attributes():
    assert Velmar_Trune.__name__ == "Velmar_Trune"
    assert Path(Velmar_Trune.__file__).name.endswith(sysconfig.get_config_var("EXT_SUFFIX"))
    assert Velmar_Trune.__spec__.origin == Velmar_Trune.__file__


def test_built_files_carry_the_interpreter_suffix_and_export_only_init():
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    for folder, name in [("strategy", "Velmar_Trune"), ("installer", "Add_strategy_Velmar_Trune")]:
        built = BUILD / folder / (name + suffix)
        assert built.is_file()
        if sys.platform.startswith("linux"):
            out = run_child("nm", "-D", "--defined-only", built, command=True, sanitizers=False).stdout
            exported = {line.split()[-1] for line in out.splitlines() if len(line.split()) == 3}
            assert exported == {"PyInit_" + name}


def test_second_import_returns_the_same_module_without_importing_again():
    run_python("""
        import sys
        import Velmar_Trune as first
        del sys.modules["Velmar_Trune"], sys.modules["Rotamat"]
        first.marker = 1
        import Velmar_Trune as second
        assert second is first and second.marker == 1
        assert "Rotamat" not in sys.modules, "the host module was imported again"
    """)


def test_execution_against_another_module_object_is_refused():
    assert execute_definition(Velmar_Trune, Velmar_Trune) == 0  # the same object: nothing to do
    other = types.ModuleType("Velmar_Trune")
    with pytest.raises(RuntimeError) as excinfo:
        execute_definition(Velmar_Trune, other)
    assert str(excinfo.value) == ("Module 'Velmar_Trune' has already been imported. "
                                  "Re-initialisation is not supported.")
    assert list(vars(other)) == ["__name__", "__doc__", "__package__", "__loader__", "__spec__"]


@pytest.mark.parametrize("module, isolated", [
    ("Velmar_Trune", True), ("Velmar_Trune", False), ("Add_strategy_Velmar_Trune", False),
])
def test_a_second_interpreter_cannot_load_either_module(module, isolated, tmp_path):
    proc = run_python(f"""
        import sys, _xxsubinterpreters as interpreters
        sys._MEIPASS = {str(tmp_path)!r}  # the installer's run finds no pages: nothing to patch
        import {module}
        interp = interpreters.create(isolated={isolated})
        try:
            interpreters.run_string(interp, "import sys; sys.path[:0] = %r; import {module}" % sys.path[:3])
        except interpreters.RunFailedError as e:
            print(e)
    """)
    assert ("ImportError'>: Interpreter change detected - this module can only be loaded into one "
            "interpreter per process.") in proc.stdout


@pytest.mark.parametrize("rotamat_source, error", [
    ("raise ImportError('no table here')", "ImportError: no table here"),
    ("raise ZeroDivisionError('broken host')", "ZeroDivisionError: broken host"),
])
def test_failing_host_import_fails_the_import(tmp_path, rotamat_source, error):
    (tmp_path / "Rotamat.py").write_text(rotamat_source + "\n")
    proc = run_python(f"""
        import sys, traceback
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import Velmar_Trune
        except BaseException:
            traceback.print_exc()
        assert "Velmar_Trune" not in sys.modules
        # the failed load kept nothing: once the host module imports, so does the strategy
        sys.modules.pop("Rotamat", None)
        sys.path.remove({str(tmp_path)!r})
        import Velmar_Trune
        assert Velmar_Trune.Velmar_Trune_Simulator
        print("second import ok")
    """)
    assert error in proc.stderr
    assert 'File "Velmar_Trune", line 1, in init Velmar_Trune' in proc.stderr
    assert "second import ok" in proc.stdout


# ---- binding rules ----

def call(name, *args, **kwargs):
    return getattr(Velmar_Trune, name)(*args, **kwargs)


SCAN_KW = dict(currency=3, balance=4, initial_balance=5, version=6, scan_times=7, categories=8, just_start=9)


@pytest.mark.parametrize("name, args, kwargs, text", [
    ("scan_n_numbers", range(8), {}, "scan_n_numbers() takes exactly 9 positional arguments (8 given)"),
    ("scan_n_numbers", range(10), {}, "scan_n_numbers() takes exactly 9 positional arguments (10 given)"),
    ("scan_n_numbers", (1, 2), {k: v for k, v in SCAN_KW.items() if k != "currency"},
     "scan_n_numbers() takes exactly 9 positional arguments (2 given)"),
    ("scan_n_numbers", (1, 2), {**SCAN_KW, "tabel": 0},
     "scan_n_numbers() got an unexpected keyword argument 'tabel'"),
    ("scan_n_numbers", (1, 2, 3), {**SCAN_KW},
     "scan_n_numbers() got multiple values for keyword argument 'currency'"),
    ("Velmar_Trune_Strategy", range(10), {}, "Velmar_Trune_Strategy() takes exactly 11 positional arguments (10 given)"),
    ("Velmar_Trune_Simulator", (), {}, "Velmar_Trune_Simulator() takes exactly 4 positional arguments (0 given)"),
    ("Velmar_Trune_Simulator", (1, 2, 3), {"max_los": 4},
     "Velmar_Trune_Simulator() takes exactly 4 positional arguments (3 given)"),
    ("Velmar_Trune_Percentage", range(4), {}, "Velmar_Trune_Percentage() takes at least 5 positional arguments (4 given)"),
    ("Velmar_Trune_Percentage", range(7), {}, "Velmar_Trune_Percentage() takes at most 6 positional arguments (7 given)"),
    ("Velmar_Trune_Percentage", (1, 2, 3, 4), {"already_checked": True},
     "Velmar_Trune_Percentage() takes at least 5 positional arguments (4 given)"),
    ("Velmar_Trune_Optimal_Base_Unit", range(6), {},
     "Velmar_Trune_Optimal_Base_Unit() takes exactly 7 positional arguments (6 given)"),
])
def test_argument_errors(name, args, kwargs, text):
    with pytest.raises(TypeError) as excinfo:
        call(name, *args, **kwargs)
    assert str(excinfo.value) == text
    assert module_entries(excinfo) == [("Velmar_Trune." + name, "Velmar_Trune")]


@pytest.mark.parametrize("name, args, kwargs, text", [
    ("read_data_from_file", (), {}, "Velmar_Trune.read_data_from_file() takes exactly one argument (0 given)"),
    ("process_data", (1, 2), {}, "Velmar_Trune.process_data() takes exactly one argument (2 given)"),
    ("read_data_from_file", (), {"file_path": "x"}, "Velmar_Trune.read_data_from_file() takes no keyword arguments"),
    ("process_data", ({},), {"data": 1}, "Velmar_Trune.process_data() takes no keyword arguments"),
])
def test_one_argument_functions_use_the_interpreters_words(name, args, kwargs, text):
    with pytest.raises(TypeError) as excinfo:
        call(name, *args, **kwargs)
    assert str(excinfo.value) == text


def test_keyword_that_is_not_text_is_refused():
    # The interpreter refuses such keywords on its own call paths; a caller in
    # C can still pass one through the vectorcall protocol.
    vectorcall = ctypes.pythonapi.PyObject_Vectorcall
    vectorcall.restype = ctypes.py_object
    vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.py_object]
    args = (ctypes.py_object * 5)(1, 100, 10, 100, 0)
    with pytest.raises(TypeError, match=r"^Velmar_Trune_Simulator\(\) keywords must be strings$"):
        vectorcall(Velmar_Trune.Velmar_Trune_Simulator, ctypes.addressof(args), 4, (7,))


def test_keywords_fill_the_parameters(vt, capsys):
    random.seed(5)
    by_position = vt.Velmar_Trune_Simulator(1, 100, 28, 100)
    random.seed(5)
    assert vt.Velmar_Trune_Simulator(max_loss=100, goal=28, initial_balance=100, base_unit=1) == by_position
    vt.Velmar_Trune_Simulator = lambda *a: "yes"
    assert vt.Velmar_Trune_Percentage(1, 100, 10, 100, "user") == 100.0  # already_checked defaults to False
    assert capsys.readouterr().out == "Please wait while calculating the probability ...\n"
    assert vt.Velmar_Trune_Percentage(1, 100, 10, 100, username="u", already_checked=1) == 100.0
    assert capsys.readouterr().out == ""


# ---- module attributes looked up at every use, errors passed through ----

def test_missing_module_attribute_raises_name_error(vt):
    del vt.random
    with pytest.raises(NameError, match=r"^name 'random' is not defined$") as excinfo:
        vt.Velmar_Trune_Simulator(1, 100, 10, 100)
    assert module_entries(excinfo) == [("Velmar_Trune.Velmar_Trune_Simulator", "Velmar_Trune")]


def test_builtins_can_be_shadowed_in_the_namespace(vt):
    vt.round = lambda value, digits: 0
    assert vt.Velmar_Trune_Simulator(1, 100, 10, 100) == "yes"  # every amount rounds to 0: goal reached


class HostFault(Exception):
    pass


@pytest.mark.parametrize("setup, call_it", [
    (lambda vt, log: setattr(vt, "random", Recorder(log, answers={"randint": HostFault("wheel jammed")})),
     lambda vt: vt.Velmar_Trune_Simulator(1, 100, 10, 100)),
    (lambda vt, log: setattr(vt, "Rotamat", Recorder(log, answers={"get_base_units": HostFault("wheel jammed")})),
     lambda vt: vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "u")),
    (lambda vt, log: setattr(vt, "Velmar_Trune_Simulator", Recorder(log, answers={"run": HostFault("wheel jammed")}).run),
     lambda vt: vt.Velmar_Trune_Percentage(1, 100, 10, 100, "u", True)),
    (lambda vt, log: setattr(vt, "os", Recorder(log, answers={"stat": HostFault("wheel jammed")})),
     lambda vt: vt.read_data_from_file("settings.json")),
])
def test_exceptions_pass_through_with_the_traceback_entry(vt, log, setup, call_it):
    setup(vt, log)
    with pytest.raises(HostFault) as excinfo:
        call_it(vt)
    assert type(excinfo.value) is HostFault and excinfo.value.args == ("wheel jammed",)
    # exactly one entry, added on the way out of the exported function
    [(name, _)] = module_entries(excinfo)
    assert name.startswith("Velmar_Trune.")


# ---- no reference leaks ----

def test_repeated_calls_do_not_leak(vt):
    vt.Rotamat = types.SimpleNamespace(get_base_units=lambda *a: [500, 1000])  # none fits: no estimate runs
    vt.print = lambda *a: None  # captured output would grow on its own
    calls = [
        lambda: vt.Velmar_Trune_Simulator(1, 100, 10, 100),
        lambda: vt.Velmar_Trune_Simulator(1, "100", 10, 100),
        lambda: vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "u"),
        lambda: vt.process_data({"velmar_trun_option": "option 1", "wait": 3}),
        lambda: vt.scan_n_numbers(1, 2, 3),
        lambda: vt.Velmar_Trune_Percentage(1, 2, 3, 4, 5, 6, 7),
        lambda: vt.Velmar_Trune_Optimal_Base_Unit(1, 2, 3, 4, 5, 6, tabel=7),
        lambda: vt.process_data(None),
    ]

    def round_of_calls():
        for fn in calls:
            try:
                fn()
            except (TypeError, AttributeError):
                pass

    rounds = 2000
    assert block_growth(round_of_calls, rounds) < rounds // 2
