"""Values of the wrong kind for every parameter of the offline tools and the
settings reader, run in a child process so that a crash shows as a crash.

Each call must end exactly as the plain-Python implementation of the same
tool ends with the same input and the same seed: the same result, or the same
exception type and message."""

import json
import math

import pytest

from conftest import TESTS_DIR, run_python

CHILD = r'''
import json, math, random, sys, types
sys.path.insert(0, TESTS_DIR)
import reference_offline as ref
import Velmar_Trune as vt

class Boom(Exception):
    pass

class Raising:
    """A number-like value whose comparisons and truth test raise."""
    def __round__(self, n=None): return self
    def __add__(self, other): return self
    __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = __add__
    def __lt__(self, other): raise Boom("compared")
    __le__ = __gt__ = __ge__ = __eq__ = __lt__
    def __bool__(self): raise Boom("truth")
    __hash__ = object.__hash__
    def __repr__(self): return "Raising()"

class BadGet:
    def get(self, key): raise Boom("get " + key)

def outcome(fn):
    try:
        return ["ok", repr(fn())]
    except Exception as e:
        return [type(e).__name__, str(e)]

vt.print = lambda *a: None
results = []
for i, (label, tool, args, units) in enumerate(CASES):
    print("case", i, label, flush=True, file=sys.stderr)
    args = [eval(a) for a in args]
    if tool == "sim":
        random.seed(i); mine = outcome(lambda: vt.Velmar_Trune_Simulator(*args)); my_state = random.getstate()
        random.seed(i); theirs = outcome(lambda: ref.simulator(*args)); their_state = random.getstate()
    elif tool == "pct":
        random.seed(i); mine = outcome(lambda: vt.Velmar_Trune_Percentage(*args, "user", True)); my_state = random.getstate()
        random.seed(i); theirs = outcome(lambda: ref.percentage(*args)); their_state = random.getstate()
    else:
        base_units = eval(units)
        vt.Rotamat = types.SimpleNamespace(get_base_units=lambda *a: base_units if not callable(base_units) else base_units())
        random.seed(i); mine = outcome(lambda: vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", *args, "user")); my_state = random.getstate()
        base_units = eval(units)
        random.seed(i); theirs = outcome(lambda: ref.optimal_base_unit(base_units if not callable(base_units) else base_units(), *args)); their_state = random.getstate()
    results.append([label, mine, theirs, my_state == their_state])
print(json.dumps(results))
'''

AMOUNTS = ["1", "100", "20", "100"]
WRONG = ["None", "'5'", "b'5'", "[5]", "math.nan", "math.inf", "-math.inf", "10**40", "True", "False", "Raising()"]

SIM_CASES = [(f"simulator {name}={value}", "sim", AMOUNTS[:i] + [value] + AMOUNTS[i + 1:], None)
             for i, name in enumerate(["base_unit", "initial_balance", "goal", "max_loss"]) for value in WRONG]
PCT_CASES = [(f"percentage {name}={value}", "pct", AMOUNTS[:i] + [value] + AMOUNTS[i + 1:], None)
             for i, name in enumerate(["base_unit", "initial_balance", "goal", "max_loss"])
             for value in ["None", "'5'", "math.nan", "Raising()"]]
SEARCH_CASES = [(f"search units={units}", "search", ["100", "20", "100"], units) for units in [
    "[]", "()", "iter([1, 2])", "[None]", "['1']", "[b'1']", "[math.nan]", "[Raising()]", "[[1]]",
    "[10**40, 1]", "[1000, 2000]", "None", "5", "lambda: (_ for _ in ()).throw(Boom('host'))",
]] + [(f"search amounts {args}", "search", args, "[1, 2]") for args in [
    ["None", "20", "100"], ["100", "'20'", "100"], ["100", "20", "Raising()"], ["math.nan", "20", "100"],
]]


def test_offline_tools_end_like_the_plain_implementation():
    cases = SIM_CASES + PCT_CASES + SEARCH_CASES
    code = f"TESTS_DIR = {str(TESTS_DIR)!r}\nCASES = {cases!r}\n" + CHILD
    proc = run_python(code)
    mismatches = [(label, mine, theirs, same_state)
                  for label, mine, theirs, same_state in json.loads(proc.stdout.splitlines()[-1])
                  if mine != theirs or not same_state]
    assert not mismatches


SETTINGS_CHILD = r'''
import sys
import Velmar_Trune as vt

class Boom(Exception):
    pass

class BadGet:
    def get(self, key): raise Boom("get " + key)

for value in [None, 5, "text", b"bytes", [1], {"velmar_trun_option": 1}, BadGet()]:
    try:
        print(repr(vt.process_data(value)))
    except Exception as e:
        print(type(e).__name__, e)
for value in [None, 5.5, b"\0", ["a"], "", "\0"]:
    try:
        print(repr(vt.read_data_from_file(value)))
    except Exception as e:
        print(type(e).__name__)
'''


def test_settings_reader_with_values_of_the_wrong_kind():
    lines = run_python(SETTINGS_CHILD).stdout.splitlines()
    assert lines == [
        "AttributeError 'NoneType' object has no attribute 'get'",
        "AttributeError 'int' object has no attribute 'get'",
        "AttributeError 'str' object has no attribute 'get'",
        "AttributeError 'bytes' object has no attribute 'get'",
        "AttributeError 'list' object has no attribute 'get'",
        "(1, None)",
        "Boom get velmar_trun_option",
        "TypeError", "TypeError", "ValueError", "TypeError", "FileNotFoundError", "ValueError",
    ]
