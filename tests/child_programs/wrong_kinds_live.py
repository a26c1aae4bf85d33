"""Live play and the table scan on a fake table, with values of the wrong kind."""

# First: it puts the tests' folder on the path; the cases are expressions over its values.
from wrong_kinds import *  # noqa: F403

import itertools
import json
import os
import tempfile

import Velmar_Trune as vt
from conftest import Recorder
from fake_table import install

class TableClosed(Exception):
    """The fake table's last operation: a call still waiting or playing when
    the table has served this many operations ends here instead of hanging."""

class Budget(list):
    def append(self, call):
        super().append(call)
        if len(self) > 3000:
            raise TableClosed("the table closed")

class Items:
    def __init__(self, *items): self._items = items
    def items(self): return iter(self._items)

class ItemsNot:
    def items(self): return 5

def items_then_boom():
    yield (1, 1)
    raise Boom("items halfway")

class ItemsHalfway:
    def items(self): return items_then_boom()

def cycling(*values):
    it = itertools.cycle(values)
    return lambda *a: next(it)

# A short session: lit once; scanned (1, 2), lost (0), won (8) to the goal;
# the first round chip by chip, the second with a doubling plan.
# A short scan: the history read stops at 8; the next pass reads 2, done.
TABLES = {
    "Velmar_Trune_Strategy": lambda: dict(is_light=cycling(True, False), result_check=cycling(1, 2, 0, 8),
                                          optimize_bet_placement=cycling("Old way", "plan", ([1, 0], [0, 1]))),
    "scan_n_numbers": lambda: dict(result_check=cycling(1, 8, 2, 3)),
}

appdata = tempfile.mkdtemp()
os.environ["APPDATA"] = appdata
os.makedirs(os.path.join(appdata, "Quorvane_Roulette"))
settings = os.path.join(appdata, "Quorvane_Roulette", "form_data.txt")

NO_WINDOW = object()
results = []
for i, (label, fn, args, answers, saved) in enumerate(CASES):
    with open(settings, "w") as f:
        f.write(saved)
    log = Budget()
    answers = TABLES[fn]() | eval(answers)
    window = answers.pop("window", NO_WINDOW)
    install(vt, log, fake_scan=False, **answers)
    if window is not NO_WINDOW:  # what the statistics window's maker answers instead of a window
        vt.Live_Graph = Recorder(log, "Live_Graph.", {"LiveGraph": window})
    vt.print = lambda *a: None
    args = [eval(a) for a in args]
    ended = outcome(lambda: getattr(vt, fn)(*args), i, label)
    reports = [call[1][3] for call in log if call[0] == "Rotamat.send_email"]
    if ended == ["ok", "None"] and reports:
        ended = ["ok", reports[0]]  # a completed session: its outcome
    results.append([label, ended])
print(json.dumps(results))
