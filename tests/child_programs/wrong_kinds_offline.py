"""The offline tools and the plain implementation, case by case, from the same seed."""

# First: it puts the tests' folder on the path; the cases are expressions over its values.
from wrong_kinds import *  # noqa: F403

import json
import random
import types

import oracle as ref
import Velmar_Trune as vt

def seeded(i, label, fn):
    """fn() from the generator seeded with i: its outcome and the generator's state after."""
    random.seed(i)
    ended = outcome(fn, i, label)
    return ended, random.getstate()

def host_units(units):
    """The host's chip values as the case gives them: a sequence, or a callable (a failing host)."""
    base_units = eval(units)
    return base_units() if callable(base_units) else base_units

vt.print = lambda *a: None
results = []
for i, (label, tool, args, units) in enumerate(CASES):
    args = [eval(a) for a in args]
    if tool == "sim":
        mine = seeded(i, label, lambda: vt.Velmar_Trune_Simulator(*args))
        theirs = seeded(i, label, lambda: ref.simulator(*args))
    elif tool == "pct":
        mine = seeded(i, label, lambda: vt.Velmar_Trune_Percentage(*args, "user", True))
        theirs = seeded(i, label, lambda: ref.percentage(*args))
    else:
        vt.Rotamat = types.SimpleNamespace(get_base_units=lambda *a: host_units(units))
        mine = seeded(i, label, lambda: vt.Velmar_Trune_Optimal_Base_Unit("c", "t", "EUR", *args, "user"))
        theirs = seeded(i, label, lambda: ref.optimal_base_unit(host_units(units), *args))
    results.append([label, mine[0], theirs[0], mine[1] == theirs[1]])
print(json.dumps(results))
