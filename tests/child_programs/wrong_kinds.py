"""Shared by the wrong-kind child programs: values of the wrong kind, the
cases handed over by the test, and `outcome`, which runs one case under a
deadline and gives ["ok", repr(result)] or the exception's type name and
text. Each case is named on stderr before it runs, so a crash shows which.

A child program is run as `PROGRAM CASES_JSON SECONDS`: the cases, one list
each, as a JSON file, and the seconds one case may take."""

import faulthandler
import json
import math  # noqa: F401  (the cases are expressions that may name it)
import os
import sys

faulthandler.enable()
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # the tests' folder

CASES = json.load(open(sys.argv[1], encoding="utf-8")) if len(sys.argv) > 1 else []
CASE_SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60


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


class BadItems:
    def items(self): raise Boom("items")


def outcome(fn, i, label):
    print("case", i, label, flush=True, file=sys.stderr)
    faulthandler.dump_traceback_later(CASE_SECONDS, exit=True)
    try:
        return ["ok", repr(fn())]
    except Exception as e:
        return [type(e).__name__, str(e)]
    finally:
        faulthandler.cancel_dump_traceback_later()
