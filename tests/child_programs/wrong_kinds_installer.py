"""The installer's operations with values of the wrong kind."""

# First: it puts the tests' folder on the path; the cases are expressions over its values.
from wrong_kinds import *  # noqa: F403

import json
import os
import pathlib  # noqa: F401  (the cases name it)
import sys
import tempfile

sys._MEIPASS = tempfile.mkdtemp()  # an empty bundle: the import-time run patches nothing
import Add_strategy_Velmar_Trune as inst  # noqa: E402

del sys._MEIPASS

class Touchy(str):
    """Text whose own comparisons, membership test and hash raise."""
    def __eq__(self, other): raise Boom("eq")
    def __ne__(self, other): raise Boom("ne")
    def __contains__(self, item): raise Boom("contains")
    def __hash__(self): raise Boom("hash")

class Unprintable(str):
    def __str__(self): raise Boom("str")
    def __format__(self, spec): raise Boom("format")
    def __repr__(self): raise Boom("repr")

class Place:
    def __init__(self, path): self.path = path
    def __fspath__(self): return self.path

printed = []
inst.print = lambda *a: printed.append(a)
results = []
for i, (label, op, path, code, target, content) in enumerate(CASES):
    folder = tempfile.mkdtemp()
    page = os.path.join(folder, "page.txt")
    with open(page, "wb") as f:
        f.write(content.encode())
    printed.clear()
    args = [eval(path), eval(code), eval(target)]
    ended = outcome(lambda: getattr(inst, op)(*args), i, label)
    with open(page, "rb") as f:
        after = f.read().decode().replace(os.linesep, "\n")
    shown = [str(a[0]).replace(folder, "<folder>") for a in printed]
    results.append([label, ended, shown, after, sorted(os.listdir(folder))])
print(json.dumps(results))
