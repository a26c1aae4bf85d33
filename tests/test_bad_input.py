"""Values of the wrong kind for every parameter of the exported functions,
run in child processes so that a crash shows as a crash and a hang as a
timeout.

The offline tools must end exactly as the plain-Python implementation of the
same tool ends with the same input and the same seed: the same result, or the
same exception type and message. Live play and the installer's operations
must end as it is meant to: the interpreter's own error, or the result
documented for that value."""

import json
import os
import re
import sys
import tempfile

import pytest

from conftest import CHILD_PROGRAMS, run_child

# Seconds one case may take before its child is stopped with a dump of where
# it was (the suite also runs under sanitizers, several times slower).
CASE_SECONDS = 60

def run_cases(program, cases):
    """Runs tests/child_programs/<program>.py in a fresh interpreter over
    `cases`; gives the JSON value it prints on its last line."""
    with tempfile.TemporaryDirectory() as folder:
        handed = os.path.join(folder, "cases.json")
        with open(handed, "w", encoding="utf-8") as f:
            json.dump(cases, f)
        proc = run_child(CHILD_PROGRAMS / f"{program}.py", handed, CASE_SECONDS)
    return json.loads(proc.stdout.splitlines()[-1])


# ---- the offline tools ----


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
    mismatches = [(label, mine, theirs, same_state)
                  for label, mine, theirs, same_state in run_cases("wrong_kinds_offline", SIM_CASES + PCT_CASES + SEARCH_CASES)
                  if mine != theirs or not same_state]
    assert not mismatches




def test_settings_reader_with_values_of_the_wrong_kind():
    lines = run_child(CHILD_PROGRAMS / "wrong_kinds_settings.py").stdout.splitlines()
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


# ---- live play ----


SAVED = json.dumps({"velmar_trun_option": "option 2", "wait": "1"})
WRONG_KINDS = ["None", "'text'", "b'bytes'", "[5]", "[]", "math.nan", "math.inf", "-math.inf", "10**40", "True",
               "False", "Raising()", "BadGet()", "BadItems()"]

SCAN_ARGS = dict(casino="'Lumen'", table="'T7'", currency="'USD'", balance="92", initial_balance="100",
                 version="'v2'", scan_times="2", categories="[8, 11, 17, 20, 27, 30, 31, 34]", just_start="True")
SESSION_ARGS = dict(casino="'Lumen'", table="'T7'", currency="'USD'", base_unit="1", initial_balance="100",
                    goal="20", max_loss="100", number="['option 1', 2]", to_addr="'p@example.com'", version="'v2'",
                    liveStats="True")

DONE, WON, TIED = ["ok", "None"], ["ok", "Won"], ["ok", "Tied"]
CLOSED = ["TableClosed", "the table closed"]  # still waiting or playing: no end in sight for that value
COMPARED, TRUTH = ["Boom", "compared"], ["Boom", "truth"]


def no_round(kind):
    return ["TypeError", f"type {kind} doesn't define __round__ method"]


def not_subscriptable(kind):
    return ["TypeError", f"'{kind}' object is not subscriptable"]


def not_iterable(kind):
    return ["TypeError", f"argument of type '{kind}' is not iterable"]


def plus_int(kind):
    return ["TypeError", f"unsupported operand type(s) for +: '{kind}' and 'int'"]


def not_integer(kind):
    return ["TypeError", f"'{kind}' object cannot be interpreted as an integer"]


def table(default, **ends):
    """Expected ends by value, `default` for the values not named; each
    keyword is a value of WRONG_KINDS spelt as a name (text, nan, minus_inf,
    ten_40, ...)."""
    names = dict(zip(["none", "text", "bytes", "list", "empty_list", "nan", "inf", "minus_inf", "ten_40", "true",
                      "false", "raising", "bad_get", "bad_items"], WRONG_KINDS))
    assert set(ends) <= set(names), set(ends) - set(names)
    return {names[name]: end for name, end in ends.items()} | {
        value: default for name, value in names.items() if name not in ends}


AMOUNT = dict(none=no_round("NoneType"), text=no_round("str"), bytes=no_round("bytes"), list=no_round("list"),
              empty_list=no_round("list"), raising=COMPARED, bad_get=no_round("BadGet"),
              bad_items=no_round("BadItems"))

# What each value of the wrong kind does, parameter by parameter. Values only
# passed on to the host change nothing; amounts that cannot be rounded fail
# at the start; NaN fails every comparison, so a NaN stake, loss limit or goal
# ends the session before its first round, an unreachable goal is never
# reached (the table closes first), nor is a stake of 0 (base unit False)
# ever taken from the balance.
SESSION_ENDS = {
    "casino": table(WON, raising=COMPARED),  # compared with "Stake_us" by the scan
    "table": table(WON),
    "currency": table(WON),
    "base_unit": table(WON, none=["TypeError", "unsupported operand type(s) for *: 'int' and 'NoneType'"],
                       text=no_round("str"), bytes=no_round("bytes"), list=no_round("list"),
                       empty_list=no_round("list"), nan=TIED, inf=TIED, ten_40=TIED, false=CLOSED, raising=COMPARED,
                       bad_get=["TypeError", "unsupported operand type(s) for *: 'int' and 'BadGet'"],
                       bad_items=["TypeError", "unsupported operand type(s) for *: 'int' and 'BadItems'"]),
    # a balance of 1 or 0 holds less than the first stake
    "initial_balance": table(WON, nan=["ok", "Table Limit"], true=TIED, false=TIED, **AMOUNT),
    "goal": table(WON, nan=TIED, inf=CLOSED, ten_40=CLOSED, **AMOUNT),
    "max_loss": table(TIED, inf=WON, ten_40=WON, **AMOUNT),
    "number": table(not_subscriptable("float"), none=not_subscriptable("NoneType"),
                    text=["UnboundLocalError", "local variable 'bet_amount' referenced before assignment"],
                    bytes=["UnboundLocalError", "local variable 'bet_amount' referenced before assignment"],
                    list=["IndexError", "list index out of range"], empty_list=["IndexError", "list index out of range"],
                    ten_40=not_subscriptable("int"), true=not_subscriptable("bool"),
                    false=WON,  # equal to 0: the saved settings are read
                    raising=COMPARED, bad_get=not_subscriptable("BadGet"), bad_items=not_subscriptable("BadItems")),
    "to_addr": table(WON),
    "version": table(WON),
    "liveStats": table(WON, raising=TRUTH),
}

SCAN_ENDS = {
    "casino": table(DONE, raising=COMPARED),
    "table": table(DONE),
    "currency": table(DONE),
    "balance": table(DONE),
    "initial_balance": table(DONE),
    "version": table(DONE),
    # the history read adds 1 to the count and ranges over it; a count below
    # 1 has nothing to wait for; a count never met waits until the table closes
    "scan_times": table(DONE, none=plus_int("NoneType"), text=["TypeError", 'can only concatenate str (not "int") to str'],
                        bytes=["TypeError", "can't concat int to bytes"],
                        list=["TypeError", 'can only concatenate list (not "int") to list'],
                        empty_list=["TypeError", 'can only concatenate list (not "int") to list'],
                        nan=not_integer("float"), inf=not_integer("float"), ten_40=CLOSED,
                        raising=not_integer("Raising"), bad_get=plus_int("BadGet"), bad_items=plus_int("BadItems")),
    "categories": table(not_iterable("float"), none=not_iterable("NoneType"),
                        text=["TypeError", "'in <string>' requires string as left operand, not int"],
                        bytes=DONE, list=DONE, empty_list=DONE, ten_40=not_iterable("int"), true=not_iterable("bool"),
                        false=not_iterable("bool"), raising=not_iterable("Raising"), bad_get=not_iterable("BadGet"),
                        bad_items=not_iterable("BadItems")),
    "just_start": table(DONE, raising=COMPARED),
}

PARAMETER_CASES = [
    (f"{fn} {name}={value}", fn, [value if n == name else default for n, default in defaults.items()], "{}", SAVED,
     end)
    for fn, defaults, ends in [("Velmar_Trune_Strategy", SESSION_ARGS, SESSION_ENDS), ("scan_n_numbers", SCAN_ARGS,
                                                                                       SCAN_ENDS)]
    for name in defaults for value, end in ends[name].items()]

UNPACK_1 = ["ValueError", "need more than 1 value to unpack"]
UNPACK_3 = ["ValueError", "too many values to unpack (expected 2)"]
PLANNED = "optimize_bet_placement='Old way', find_best_combination="

# Host answers of the wrong shape, to an otherwise short session
ANSWER_CASES = [(answers, end) for answers, end in [
    # the planner: anything but the exact text "Old way" is taken for a plan
    ("optimize_bet_placement=cycling('Old way ')", UNPACK_3),
    ("optimize_bet_placement=cycling('old way')", UNPACK_3),
    ("optimize_bet_placement=cycling(b'Old way')", UNPACK_3),
    ("optimize_bet_placement=cycling(['Old way'])", UNPACK_1),
    ("optimize_bet_placement=cycling(('Old way', 'Old way'))", not_integer("str")),
    ("optimize_bet_placement=cycling(([1],))", UNPACK_1),
    ("optimize_bet_placement=cycling(([1], [0], [0]))", UNPACK_3),
    ("optimize_bet_placement=cycling(())", ["ValueError", "need more than 0 values to unpack"]),
    ("optimize_bet_placement=cycling(5)", ["TypeError", "cannot unpack non-iterable int object"]),
    ("optimize_bet_placement=cycling(None)", ["TypeError", "cannot unpack non-iterable NoneType object"]),
    ("optimize_bet_placement=cycling(Raising())", COMPARED),
    ("optimize_bet_placement=cycling(([1, 1], [0]))", ["IndexError", "list index out of range"]),
    ("optimize_bet_placement=cycling(([1], 5))", not_subscriptable("int")),
    ("optimize_bet_placement=lambda *a: (iter([1]), [0])", ["TypeError", "object of type 'list_iterator' has no len()"]),
    ("optimize_bet_placement=cycling(([1], [1.5]))", not_integer("float")),
    ("optimize_bet_placement=cycling(([1], ['2']))", not_integer("str")),
    ("optimize_bet_placement=cycling(([1], [None]))", not_integer("NoneType")),
    ("optimize_bet_placement=cycling(([1], [Raising()]))", COMPARED),
    ("optimize_bet_placement=cycling(([Raising()], [0]))", COMPARED),
    ("optimize_bet_placement=cycling(([0], [-1]))", WON),
    ("optimize_bet_placement=cycling(([], []))", WON),
    ("optimize_bet_placement=cycling(([0], [10**40]))", CLOSED),  # presses the double button for ever
    # the chip-combination finder
    (PLANNED + "None", ["AttributeError", "'NoneType' object has no attribute 'items'"]),
    (PLANNED + "[(1, 1)]", ["AttributeError", "'tuple' object has no attribute 'items'"]),
    (PLANNED + "lambda *a: BadItems()", ["Boom", "items"]),
    (PLANNED + "lambda *a: ItemsNot()", ["TypeError", "'int' object is not iterable"]),
    (PLANNED + "lambda *a: ItemsHalfway()", ["Boom", "items halfway"]),
    (PLANNED + "lambda *a: Items(5)", ["TypeError", "cannot unpack non-iterable int object"]),
    (PLANNED + "lambda *a: Items((1,))", UNPACK_1),
    (PLANNED + "lambda *a: Items((1, 1, 1))", UNPACK_3),
    (PLANNED + "lambda *a: Items('ab')", not_integer("str")),
    (PLANNED + "lambda *a: {1: 1.5}", not_integer("float")),
    (PLANNED + "lambda *a: {1: '2'}", not_integer("str")),
    (PLANNED + "lambda *a: {1: None}", not_integer("NoneType")),
    (PLANNED + "lambda *a: {1: -1}", WON),
    (PLANNED + "lambda *a: {1: 10**40}", CLOSED),  # clicks for ever
    # the table's limits: item 1 is the one compared
    ("max_bets=lambda *a: [5]", ["IndexError", "list index out of range"]),
    ("max_bets=lambda *a: []", ["IndexError", "list index out of range"]),
    ("max_bets=lambda *a: None", not_subscriptable("NoneType")),
    ("max_bets=lambda *a: 5", not_subscriptable("int")),
    ("max_bets=lambda *a: iter([0, 10**6])", not_subscriptable("list_iterator")),
    ("max_bets=lambda *a: {1: 10**6}", WON),
    ("max_bets=lambda *a: [0, math.nan]", TIED),
    ("max_bets=lambda *a: [0, Raising()]", COMPARED),
    ("max_bets=lambda *a: [0, '10']", ["TypeError", "'<=' not supported between instances of 'float' and 'str'"]),
    # other answers
    ("is_light=Raising()", TRUTH),
    ("can_I_bet=Raising()", TRUTH),
    ("bet_time_closed=Raising()", TRUTH),
    ("is_there_a_difference=Raising()", TRUTH),
    ("result_check=Raising()", COMPARED),
    ("result_check=None", ["ok", "Lost"]),  # never a winning number
    ("result_check='8'", ["ok", "Lost"]),
    ("result_check=8.0", CLOSED),  # equal to 8: the scan never sees two misses
    ("window=None", ["AttributeError", "'NoneType' object has no attribute 'update_graph'"]),
    ("window=5", ["AttributeError", "'int' object has no attribute 'update_graph'"]),
]]

# The scan's chip on black, in a pass after the first (just_start False)
SCAN_ANSWER_CASES = [
    ("get_base_units=lambda *a: []", ["ValueError", "min() iterable argument is empty"]),
    ("get_base_units=lambda *a: None", ["TypeError", "'NoneType' object is not iterable"]),
    ("get_base_units=lambda *a: [1, 'a']", ["TypeError", "'<' not supported between instances of 'str' and 'int'"]),
    ("get_base_units=lambda *a: [Raising()]", DONE),  # nothing to compare it with
    ("get_base_units=lambda *a: [Raising(), 1]", COMPARED),
    ("result_check=lambda *a: [8]", DONE),
    ("result_check=Raising()", COMPARED),
]

# Saved settings of the wrong kind (the file's JSON text), read when `number` is 0
SAVED_CASES = [
    ('{"velmar_trun_option": ["option 1"], "wait": [1]}',
     ["TypeError", "int() argument must be a string, a bytes-like object or a real number, not 'list'"]),
    ('{"velmar_trun_option": "option 1", "wait": {}}',
     ["TypeError", "int() argument must be a string, a bytes-like object or a real number, not 'dict'"]),
    ('{"velmar_trun_option": "option 1", "wait": "1.5"}', ["ValueError", "invalid literal for int() with base 10: '1.5'"]),
    ('{"velmar_trun_option": "option 1", "wait": 1e400}', ["OverflowError", "cannot convert float infinity to integer"]),
    ('{"velmar_trun_option": "option 1", "wait": NaN}', ["ValueError", "cannot convert float NaN to integer"]),
    ('{"velmar_trun_option": "option 1", "wait": true}', WON),  # int(True), a scan of 1
    ('{"velmar_trun_option": "option 1", "wait": -3}', WON),  # no scan
    ('[1, 2]', ["AttributeError", "'list' object has no attribute 'get'"]),
    ('5', ["AttributeError", "'int' object has no attribute 'get'"]),
    ('"text"', ["AttributeError", "'str' object has no attribute 'get'"]),
]

LIVE_CASES = PARAMETER_CASES + [
    (f"session {answers}", "Velmar_Trune_Strategy", list(SESSION_ARGS.values()), f"dict({answers})", SAVED, end)
    for answers, end in ANSWER_CASES
] + [
    (f"scan {answers}", "scan_n_numbers", list(SCAN_ARGS.values())[:-1] + ["False"], f"dict({answers})", SAVED, end)
    for answers, end in SCAN_ANSWER_CASES
] + [
    (f"saved {saved}", "Velmar_Trune_Strategy", [*list(SESSION_ARGS.values())[:7], "0", *list(SESSION_ARGS.values())[8:]],
     "{}", saved, end)
    for saved, end in SAVED_CASES
]


def test_live_play_with_values_of_the_wrong_kind():
    ended = run_cases("wrong_kinds_live", [case[:-1] for case in LIVE_CASES])
    assert len(ended) == len(LIVE_CASES)
    expected = {case[0]: case[-1] for case in LIVE_CASES}
    mismatches = [(label, end, expected[label]) for label, end in ended if end != expected[label]]
    assert mismatches == []


# ---- the installer's operations ----


LINE, TWO, THREE = "add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"
PAGE = "K\nL\n"
ERROR = "An error occurred: "
UNCHANGED = None
NOT_A_PATH = ERROR + "expected str, bytes or os.PathLike object, not {}"
NOT_TEXT = ERROR + "write() argument must be str, not {}"
NOT_AN_ANCHOR = ERROR + "'in <string>' requires string as left operand, not {}"

# (label, operation, file_path, code_to_add, target_line, file content,
#  printed, file afterwards or UNCHANGED); each call returns None
INSTALLER_CASES = [
    (f"file_path={path}", LINE, path, "'\\nX\\n'", "'K'", PAGE, printed, after) for path, printed, after in [
        ("None", [NOT_A_PATH.format("NoneType")], UNCHANGED),
        ("10**30", [NOT_A_PATH.format("int")], UNCHANGED),
        ("-1", [ERROR + "negative file descriptor"], UNCHANGED),
        # a descriptor: read, and closed by the read, so the rewrite is refused
        ("os.open(page, os.O_RDONLY)", [ERROR + "[Errno 9] Bad file descriptor"], UNCHANGED),
        ("10**6", [ERROR + "[Errno 9] Bad file descriptor"], UNCHANGED),
        ("[page]", [NOT_A_PATH.format("list")], UNCHANGED),
        ("b'\\0'", [ERROR + "embedded null byte"], UNCHANGED),
        ("folder", [ERROR + "[Errno 21] Is a directory: '<folder>'"], UNCHANGED),
        ("os.path.join(folder, 'missing', 'page.txt')",
         [ERROR + "[Errno 2] No such file or directory: '<folder>/missing/page.txt'"], UNCHANGED),
        ("page.encode()", [], "K\nX\nL\n"),
        ("pathlib.Path(page)", [], "K\nX\nL\n"),
        ("Place(page)", [], "K\nX\nL\n"),
        ("Touchy(page)", [], "K\nX\nL\n"),
    ]
] + [
    # a block that cannot be written leaves the page as it was, not emptied
    (f"code_to_add={code}", LINE, "page", code, "'K'", PAGE, printed, after) for code, printed, after in [
        ("None", [NOT_TEXT.format("None")], UNCHANGED),
        ("5", [NOT_TEXT.format("int")], UNCHANGED),
        ("b'X'", [NOT_TEXT.format("bytes")], UNCHANGED),
        ("['\\nX\\n']", [NOT_TEXT.format("list")], UNCHANGED),
        ("'\\udc80'", [ERROR + "'utf-8' codec can't encode character '\\udc80' in position 0: surrogates not allowed"],
         UNCHANGED),
        ("Touchy('\\nX\\n')", [], "K\nX\nL\n"),
        ("Unprintable('\\nX\\n')", [], "K\nX\nL\n"),
    ]
] + [
    (f"target_line={target}", TWO, "page", "'\\nX\\n'", target, PAGE, printed, after) for target, printed, after in [
        ("None", [NOT_AN_ANCHOR.format("NoneType")], UNCHANGED),
        ("5", [NOT_AN_ANCHOR.format("int")], UNCHANGED),
        ("b'K'", [NOT_AN_ANCHOR.format("bytes")], UNCHANGED),
        ("Place('K')", [NOT_AN_ANCHOR.format("Place")], UNCHANGED),
        ("['K']", [NOT_AN_ANCHOR.format("list")], UNCHANGED),
        # the lines' own substring test runs, not the anchor's methods
        ("Touchy('K')", [], "K\nL\n\nX\nL\n"),
        ("Touchy('Z')", ["Target line 'Z' not found in file. Code not added."], UNCHANGED),
        ("Unprintable('K')", [], "K\nL\n\nX\nL\n"),
        ("Unprintable('Z')", [ERROR + "str"], UNCHANGED),  # its text for the message cannot be had
    ]
] + [
    (f"target_line={target}, empty file", THREE, "page", "'\\nX\\n'", target, "", printed, UNCHANGED) for target, printed in [
        ("None", ["Target line 'None' not found in file. Code not added."]),
        ("Touchy('Z')", ["Target line 'Z' not found in file. Code not added."]),
        ("Unprintable('Z')", [ERROR + "str"]),
    ]
]


@pytest.mark.skipif(sys.platform == "win32", reason="the expected texts are the POSIX system's (errno texts, "
                    "'/' separators, UTF-8); Windows paths in messages are checked in test_windows.py")
def test_installer_operations_with_values_of_the_wrong_kind():
    ended = run_cases("wrong_kinds_installer", [case[:6] for case in INSTALLER_CASES])
    assert len(ended) == len(INSTALLER_CASES)
    # every call returns None and leaves no other file beside the page
    expected = [[label, ["ok", "None"], printed, content if after is UNCHANGED else after, ["page.txt"]]
                for label, _, _, _, _, content, printed, after in INSTALLER_CASES]
    mismatches = [(mine, theirs) for mine, theirs in zip(ended, expected) if mine != theirs]
    assert mismatches == []


# ---- the host's commands ----


# One set of rules for every command: each value below is refused alike by
# every command that takes it, with one line and exit status 2. The table runs
# the command line in this process; one refusal runs in a child as well, for
# the exit status and the split of the streams a real process shows.
AMOUNT_OPTIONS = ["--base-unit", "--balance", "--goal", "--max-loss"]
COMMAND_OPTIONS = {
    "play": AMOUNT_OPTIONS + ["--seed", "--wait"],
    "simulate": AMOUNT_OPTIONS + ["--seed", "--wait"],
    "probability": AMOUNT_OPTIONS + ["--seed", "--wait"],
    "best-unit": AMOUNT_OPTIONS[1:] + ["--seed", "--wait"],
    "odds": AMOUNT_OPTIONS + ["--wait"],
    "frontend": AMOUNT_OPTIONS + ["--seed"],   # the wait comes from the page
}
BAD_VALUES = {
    # option kind: (value, message)
    "amount": [("1e30", "must be at most 1,000,000,000: 1e30"), ("1000000000.01", "must be at most 1,000,000,000"),
               ("nan", "not a finite amount: 'nan'"), ("-1", "must not be negative: -1"), ("1e", "not a number")],
    "--seed": [("9223372036854775808", "must be from 0 to 9223372036854775807: 9223372036854775808"),
               ("-1", "must be from 0 to 9223372036854775807: -1"), ("1.5", "not a whole number: '1.5'")],
    "--wait": [("-5", "must be from 0 to 10000: -5"), ("10001", "must be from 0 to 10000: 10001")],
}
COMMAND_CASES = [(command, option, value, message)
                 for command, options in COMMAND_OPTIONS.items() for option in options
                 for value, message in BAD_VALUES["amount" if option in AMOUNT_OPTIONS else option]] + [
    # what only the table imposes is refused by play and the front end alone
    (command, option, value, message) for command in ("play", "frontend") for option, value, message in [
        ("--base-unit", "0.004", "0.004 is not a whole number of cents"),
        ("--base-unit", "0.05", "0.05 cannot be made from the chips of USD at Demo"),
        ("--max-bet", "0.001", "0.001 is not a whole number of cents"),
        ("--max-bet", "2e9", "must be at most 1,000,000,000"),
    ]
]


def refused_in_one_line(proc, option, message):
    line = f"dev/run: error: argument {option}: {message}"
    return (proc.returncode, proc.stdout) == (2, "") and proc.stderr.count("\n") == 1 and line in proc.stderr


@pytest.mark.host
def test_every_command_refuses_the_same_values_in_one_line(tmp_path, dev_run):
    wrong = []
    for command, option, value, message in COMMAND_CASES:
        no_wait = ["--timeout", 1] if command == "frontend" else []     # should the page be served after all
        records = ["--data-dir", tmp_path] if command in ("play", "frontend") else []     # the offline keep none
        proc = dev_run(command, f"{option}={value}", *records, *no_wait)
        if not refused_in_one_line(proc, option, message):
            wrong.append((command, option, value, proc.returncode, proc.stderr))
    assert wrong == []
    assert not (tmp_path / "Quorvane_Roulette").exists()


@pytest.mark.host
def test_a_refusal_ends_the_process_with_status_2_and_one_line_on_standard_error(tmp_path):
    from conftest import run_driver

    command, option, value, message = COMMAND_CASES[0]
    proc = run_driver(command, f"{option}={value}", "--data-dir", tmp_path, timeout=60)
    assert refused_in_one_line(proc, option, message), (proc.returncode, proc.stdout, proc.stderr)


@pytest.mark.host
@pytest.mark.parametrize("command", ["simulate", "probability", "odds"])
def test_offline_answers_say_when_no_table_takes_the_unit(command):
    from conftest import run_driver

    args = [command, "--base-unit", "0.004", "--balance", "20", "--goal", "2", "--max-loss", "10"]
    proc = run_driver(*args, *([] if command == "odds" else ["--seed", "1"]))
    assert proc.returncode == 0, proc.stderr
    assert "note: a table cannot take this base unit: 0.004 is not a whole number of cents\n" in proc.stdout
    assert "note:" not in run_driver(*args[:1], "--base-unit", "0.01", *args[3:], "--seed", "1").stdout


@pytest.mark.host
@pytest.mark.parametrize("wait, played", [
    ("3", 3), (3, 3), (3.0, 3), ("", 0), (" ", 0), (None, 0), (False, 0), ("10000", 10000),
    ("-5", "must be from 0 to 10000: -5"), (10001, "must be from 0 to 10000: 10001"),
    ("abc", "not a whole number of spins: 'abc'"), (2.5, "not a whole number of spins: 2.5"),
    (True, "not a whole number of spins: True"), ([1], "not a whole number of spins: [1]"),
])
def test_the_wait_the_page_saves_follows_the_same_rules(wait, played):
    import front_end
    import inputs

    form = {"strategy": "Velmar Trune", "velmar_trun_option": "option 2", "wait": wait}
    if isinstance(played, int):
        assert front_end.read_form(form) == ("option 2", played)
    else:
        with pytest.raises(inputs.Refused, match=f"^the page saved a wait that cannot be played: "
                                                 f"{re.escape(played)}$"):
            front_end.read_form(form)
