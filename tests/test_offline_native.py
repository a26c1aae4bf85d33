"""The offline tools' native path against their general path through the
interpreter: the same answers and the same generator state, case for case,
and the general path whenever something the native path relies on has been
replaced. Other threads' draws interleave with a long estimate's without one
being lost or repeated."""

import _random
import _thread
import array
import builtins
import math
import operator
import random
import sys
import threading
import time

import pytest

import oracle as ref
from conftest import run_python

PROG = ref.PROG


class Through:
    """Stands for the `random` module: every attribute is the module's own,
    so the draws are the same, but the module is no longer the standard one
    and the offline tools take the general path."""

    def __init__(self, module):
        self._module = module

    def __getattr__(self, name):
        return getattr(self._module, name)


def outcome(fn, *args):
    try:
        return "ok", fn(*args)
    except Exception as e:  # the two paths must fail alike too
        return type(e).__name__, str(e)


def both_paths(vt, seed, fn_name, *args):
    """(native, general): each (outcome, generator state after), from the same seed."""
    fn = getattr(vt, fn_name)
    random.seed(seed)
    native = outcome(fn, *args), random.getstate()
    vt.random = Through(random)
    try:
        random.seed(seed)
        general = outcome(fn, *args), random.getstate()
    finally:
        vt.random = random
    return native, general


# ---- randomized cases ----

def awkward_amount(rng, scale):
    """An amount as a host might pass it: ints, floats with awkward cents, or both."""
    kind = rng.randrange(6)
    if kind == 0:
        return rng.randrange(1, 20) * scale
    if kind == 1:
        return round(rng.uniform(0.01, 20) * scale, 2)
    if kind == 2:
        return rng.choice([0.1, 0.15, 2.675, 0.3, 0.7, 1.005, 0.125, 0.375]) * rng.randrange(1, 5) * scale
    if kind == 3:
        return rng.randrange(1, 20000) / 1000 * scale
    if kind == 4:
        return float(rng.randrange(1, 20) * scale)
    return rng.uniform(0.001, 20) * scale


def random_case(rng):
    """(base_unit, initial_balance, goal, max_loss) drawn from every corner the two paths must agree on."""
    base_unit = rng.choice([awkward_amount(rng, 0.1), awkward_amount(rng, 1), 1, 0.1, 0.15, 0.01, 2.675, 5])
    initial_balance = awkward_amount(rng, rng.choice([1, 10, 100]))
    goal = awkward_amount(rng, rng.choice([0.1, 1, 5]))
    max_loss = awkward_amount(rng, rng.choice([1, 10, 100]))
    corner = rng.randrange(14)
    if corner == 0:
        goal = rng.choice([0, 0.0, -1, -0.01, -2.5])
    elif corner == 1:  # a loss limit equal to a stake, or just below
        step = rng.randrange(8)
        stake = round(8 * base_unit * PROG[step], 2)
        max_loss = rng.choice([stake, round(stake - 0.01, 2), sum(round(8 * base_unit * p, 2) for p in PROG[:step + 1])])
    elif corner == 2:
        which = rng.randrange(4)
        values = [base_unit, initial_balance, goal, max_loss]
        values[which] = math.nan
        base_unit, initial_balance, goal, max_loss = values
    elif corner == 3:
        base_unit = rng.choice([0, 0.0])
        max_loss = rng.choice([0, 1, 100.5])
    elif corner == 4:  # wide enough to run the progression out
        base_unit = rng.choice([1, 0.01, 0.5])
        max_loss = initial_balance = 17096 * base_unit * rng.choice([1, 2])
        goal = rng.choice([30, 300]) * base_unit
    elif corner == 5:  # ints near and past 64 bits
        big = rng.choice([2**62, 2**63 - 1, 2**63, 2**64, 10**20])
        initial_balance = big - rng.randrange(0, 60)
        goal = rng.randrange(1, 60)
        base_unit = rng.choice([1, 2])
        max_loss = rng.choice([1000, big])
    elif corner == 6:
        base_unit = rng.choice([2**59, 2**55, 2**40 + 1])
        initial_balance, goal, max_loss = 2**62, 2**61, 2**62
    elif corner == 7:  # the same, mixed with floats
        initial_balance, goal = float(initial_balance), int(goal * 100)
    elif corner == 8:
        value = rng.choice([math.inf, -math.inf, 1e300, 2**53 + 1, 1e16 + 0.5])
        values = [base_unit, initial_balance, goal, max_loss]
        values[rng.randrange(4)] = value
        base_unit, initial_balance, goal, max_loss = values
    elif corner == 9:  # cents that are ties in one arithmetic and not in the other
        base_unit, initial_balance = 0.0125, rng.choice([0.1, 0.3, 0.7, 1.1])
        goal, max_loss = rng.choice([0.2, 0.1, 0.3]), rng.choice([0.1, 0.2, 0.3, 0.5])
    elif corner == 10:  # negative amounts
        initial_balance = -initial_balance
    elif corner == 11:  # a loss limit beyond the balance: stakes must stay within the balance
        stake = round(8 * base_unit * PROG[rng.randrange(6)], 2)
        initial_balance = rng.choice([stake, stake * rng.randrange(1, 6), round(stake - 0.01, 2), initial_balance])
        max_loss = rng.choice([initial_balance * rng.randrange(2, 50), 1e6, 10**6, initial_balance + stake, math.nan])
    elif corner == 12:  # negative base units, with the balance or the loss limit the wider
        base_unit = -abs(base_unit)
        max_loss = rng.choice([max_loss, initial_balance * 3, 17096 * abs(base_unit)])
    return base_unit, initial_balance, goal, max_loss


def test_simulator_native_and_general_paths_agree_over_thousands_of_cases(vt):
    rng = random.Random(20240615)
    disagreements = []
    for n in range(3000):
        args = random_case(rng)
        native, general = both_paths(vt, n, "Velmar_Trune_Simulator", *args)
        if native != general:
            disagreements.append((n, args, native[0], general[0], native[1] == general[1]))
    assert disagreements == []


def test_simulator_played_many_times_in_a_row_agrees(vt):
    # Several calls one after another: each takes and gives back the generator.
    rng = random.Random(77)
    for n in range(60):
        args = random_case(rng)
        random.seed(n)
        native = [outcome(vt.Velmar_Trune_Simulator, *args) for _ in range(25)], random.getstate()
        vt.random = Through(random)
        random.seed(n)
        general = [outcome(vt.Velmar_Trune_Simulator, *args) for _ in range(25)], random.getstate()
        vt.random = random
        assert native == general, (n, args)


PERCENTAGE_CASES = [
    (1, 100, 10, 100),
    (0.1, 100, 2, 50),
    (0.15, 50.555, 3.335, 20.125),
    (1, 100.5, 20, 75.25),
    (2.675, 100, 10, 40),
    (0.001, 5, 0.05, 5),          # stakes that are not whole cents
    (1, 100, 0, 100),
    (1, 100, 10, 7.99),
    (0.5, 9000, 40, 9000),        # the progression runs out now and then
    (1, 2**63 - 60, 50, 1000),    # int balances that would leave 64 bits
    (True, 100, 10, 100),         # a bool is not a plain int
    (1, 100, math.nan, 100),
    (1, 1000, 100, 100000),       # stakes beyond the balance are not placed
    (0.1, 5, 2, 1000),
    (0.8, 6.4, 100, 7),           # the balance covers the first stakes exactly
    (-1, 10, 5, 100),             # negative stakes
    (-0.05, 3, 1, 1000),
]


@pytest.mark.parametrize("args", PERCENTAGE_CASES, ids=[repr(a) for a in PERCENTAGE_CASES])
def test_percentage_native_and_general_paths_agree(vt, args):
    native, general = both_paths(vt, 99, "Velmar_Trune_Percentage", *args, "user", True)
    assert native == general


def test_search_native_and_general_paths_agree(vt, capsys):
    vt.Rotamat = type("Host", (), {"get_base_units": staticmethod(lambda *a: [0.2, 0.5, 1, 2, 50])})
    native, general = both_paths(vt, 5, "Velmar_Trune_Optimal_Base_Unit", "c", "t", "EUR", 100, 3, 40, "user")
    assert native == general
    assert native[0][0] == "ok"


# ---- the general path whenever something it relies on is replaced ----

def counting(fn):
    def wrapper(*args, **kwargs):
        wrapper.calls += 1
        return fn(*args, **kwargs)
    wrapper.calls = 0
    return wrapper


def replace(monkeypatch, owner, name):
    """Puts a counting wrapper around owner.name (found through the usual look-up, the builtins last)."""
    wrapper = counting(getattr(owner, name) if hasattr(owner, name) else getattr(builtins, name))
    monkeypatch.setattr(owner, name, wrapper, raising=False)
    return wrapper


REPLACEMENTS = {
    "random.randint": lambda vt: (random, "randint"),
    "Random.randrange": lambda vt: (random.Random, "randrange"),
    "Random._randbelow": lambda vt: (random.Random, "_randbelow"),
    "Random.getrandbits": lambda vt: (random.Random, "getrandbits"),
    "_random.Random.getrandbits": lambda vt: (_random.Random, "getrandbits"),
    "instance randrange": lambda vt: (random._inst, "randrange"),
    "instance _randbelow": lambda vt: (random._inst, "_randbelow"),
    "instance getrandbits": lambda vt: (random._inst, "getrandbits"),
    "random._index": lambda vt: (random, "_index"),
    "builtins.round": lambda vt: (builtins, "round"),
    "module round": lambda vt: (vt, "round"),
}


@pytest.mark.parametrize("name", REPLACEMENTS)
def test_a_replaced_step_is_called_and_answers_stay_the_same(vt, monkeypatch, name):
    random.seed(8)
    expected = [ref.simulator(0.1, 100, 5, 100) for _ in range(20)], ref.percentage(1, 100, 10, 100)
    expected_state = random.getstate()

    wrapper = replace(monkeypatch, *REPLACEMENTS[name](vt))
    random.seed(8)
    answers = [vt.Velmar_Trune_Simulator(0.1, 100, 5, 100) for _ in range(20)]
    answers = answers, vt.Velmar_Trune_Percentage(1, 100, 10, 100, "user", True)
    state = random.getstate()
    monkeypatch.undo()
    assert wrapper.calls > 40000  # the general path went through it at every spin
    assert (answers, state) == (expected, expected_state)


def other_randrange(self, start, stop=None, step=1):
    return self._randbelow(19)


@pytest.mark.parametrize("owner, name, value", [
    (random, "_index", lambda v: 19 if v == 37 else operator.index(v)),
    (random.Random.randrange, "__defaults__", (None, 2)),
    (random.Random.randrange, "__defaults__", (None, True)),
    (random.Random.randrange, "__code__", other_randrange.__code__),
], ids=["_index", "step 2", "step True", "code"])
def test_what_randint_runs_on_the_way_is_followed(vt, monkeypatch, owner, name, value):
    monkeypatch.setattr(owner, name, value)
    native, general = both_paths(vt, 12, "Velmar_Trune_Percentage", 1, 100, 10, 100, "user", True)
    assert native == general
    monkeypatch.undo()
    assert (native[0] != both_paths(vt, 12, "Velmar_Trune_Percentage", 1, 100, 10, 100, "user", True)[0][0]
            or value == (None, True))  # each replacement but the last changes the draws


class Rebinding:
    """A key that shares its hash with `name`: a look-up of `name` compares
    the two, and the comparison binds random.randint afresh, freeing the
    bound method the module held until then."""

    generator = random._inst

    def __init__(self, name):
        self.name = name
        self.busy = False

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if not self.busy:
            self.busy = True
            random.randint = self.generator.randint
            self.busy = False
        return False


def test_lookups_that_run_python_code_leave_nothing_dangling(vt):
    """Keys placed ahead of random's own names in their look-up: with
    pointers held across a look-up, the sanitizer pass reports a use after
    free."""
    ns = vars(random)
    keys = [Rebinding(name) for name in ("_inst", "Random", "_index", "randrange")]
    for key in keys:
        value = ns.pop(key.name, None)
        ns[key] = None
        if value is not None:
            ns[key.name] = value
    try:
        random.seed(3)
        expected = [ref.simulator(0.1, 100, 5, 100) for _ in range(5)], random.getstate()
        random.seed(3)
        assert ([vt.Velmar_Trune_Simulator(0.1, 100, 5, 100) for _ in range(5)], random.getstate()) == expected
    finally:
        for key in keys:
            del ns[key]


class Refusing:
    """A key that shares its hash with `name`: while armed, every look-up of
    `name` in the namespace that holds it fails."""

    armed = False

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if Refusing.armed:
            raise LookupError(f"no look-up of {self.name}")
        return False


@pytest.mark.parametrize("fn_name, args, name", [
    ("Velmar_Trune_Simulator", (0.1, 100, 5, 100), "round"),
    ("Velmar_Trune_Simulator", (0.1, 100, 5, 100), "random"),
    ("Velmar_Trune_Percentage", (1, 100, 10, 100, "user", True), "round"),
    ("Velmar_Trune_Percentage", (1, 100, 10, 100, "user", True), "Velmar_Trune_Simulator"),
])
def test_a_name_whose_lookup_fails_fails_the_call_as_on_the_general_path(vt, fn_name, args, name):
    """The native path must not take a failed look-up of a name in the
    module's namespace for its absence: the general path fails there."""
    fn = getattr(vt, fn_name)
    ns = vars(vt)
    key = Refusing(name)
    value = ns.pop(name, None)
    ns[key] = None  # ahead of the name in its look-up
    if value is not None:
        ns[name] = value
    Refusing.armed = True
    try:
        with pytest.raises(LookupError, match=f"no look-up of {name}"):
            fn(*args)
    finally:
        Refusing.armed = False
        del ns[key]


def test_native_path_draws_without_calling_into_the_interpreter(vt):
    def python_calls(fn, *args):
        names = []
        sys.setprofile(lambda frame, event, arg: names.append(frame.f_code.co_name) if event == "call" else None)
        try:
            fn(*args)
        finally:
            sys.setprofile(None)
        return names

    random.seed(2)
    assert python_calls(vt.Velmar_Trune_Percentage, 1, 100, 10, 100, "user", True) == []
    assert python_calls(vt.Velmar_Trune_Simulator, 0.1, 100, 20, 100) == []
    vt.random = Through(random)  # and the probe does see the general path's draws
    assert "randint" in python_calls(vt.Velmar_Trune_Simulator, 0.1, 100, 20, 100)


def test_amounts_of_other_number_types_take_the_general_path(vt):
    class Cents(float):
        rounded = 0

        def __round__(self, digits=None):
            Cents.rounded += 1
            return round(float(self), digits)

    random.seed(4)
    expected = [ref.simulator(0.1, 100, 5, 100) for _ in range(20)], random.getstate()
    random.seed(4)
    mine = [vt.Velmar_Trune_Simulator(0.1, Cents(100), 5, 100) for _ in range(20)], random.getstate()
    assert mine == expected and Cents.rounded == 20


# ---- the stack ----

def test_recursion_through_a_replaced_simulator_raises_recursion_error():
    # A thread with a 3 MB stack, a little less than hosts give them; the
    # interpreter's own limit must come first, sanitizer build included.
    proc = run_python("""
        import threading
        import Velmar_Trune as vt

        def estimate(*args):
            return vt.Velmar_Trune_Percentage(*args, "user", True)

        vt.Velmar_Trune_Simulator = estimate
        caught = []

        def run():
            try:
                estimate(1, 100, 10, 100)
            except RecursionError as e:
                caught.append(e)

        threading.stack_size(3 * 1024 * 1024)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        print(len(caught))
    """)
    assert proc.stdout == "1\n"


# ---- other threads ----

def mt_outputs(seed, count):
    """The first `count` 32-bit outputs of the generator seeded with `seed`."""
    g = random.Random(seed)
    words = array.array("I", g.getrandbits(32 * count).to_bytes(4 * count, "little"))
    return words, g


# A word's top six bits (randint(0, 36) draws them, passing by 37 and over),
# from its last byte (the words are little-endian).
TOP_SIX = bytes(b >> 2 for b in range(256))


class Replay:
    """randint(0, 36) over the given 32-bit words as the generator draws it;
    `used` counts the words taken so far, passed-by ones included."""

    def __init__(self, words):
        tops = bytes(memoryview(words).cast("B")[3::4]).translate(TOP_SIX)
        self._draws = ((i, r) for i, r in enumerate(tops) if r < 37)
        self.used = 0

    def randint(self, a, b):
        i, result = next(self._draws)
        self.used = i + 1
        return result


def split_stream(seed, theirs, count):
    """The generator's first `count` words from `seed`, less the 64-bit values of `theirs`
    (each two words, low first), found in that order: (the rest as words, and
    for each of theirs how many of the rest come before it)."""
    stream = mt_outputs(seed, count)[0]
    data = memoryview(stream).cast("B").tobytes()
    rest, before, pos = [], [], 0
    for value in theirs:
        pattern = value.to_bytes(8, "little")
        at = data.find(pattern, pos)
        while at > 0 and at % 4:  # only whole words count
            at = data.find(pattern, at + 1)
        assert at >= 0, f"a value of theirs is missing from the first {count} words"
        rest.append(data[pos:at])
        before.append((before[-1] if before else 0) + (at - pos) // 4)
        pos = at + 8
    rest.append(data[pos:])
    return array.array("I", b"".join(rest)), before


# Each estimate lasts a fixed number of switch intervals: the interval is set
# to a share of the estimate's time alone. A pause comes every interval and a
# millisecond, so other threads come in at a few pauses, once the thread
# that wants the interpreter is given a core; where it was given none (a busy
# machine), another estimate is made. Those cost little: only an estimate that
# other draws came in the middle of is replayed.
INTERVALS = 20
ATTEMPTS = 1000


@pytest.mark.parametrize("args, words", [((0.001, 1, 0.1, 1), 1_000_000), ((0.01, 10, 2, 10), 1_500_000)],
                         ids=["float steps", "whole cents"])
def test_other_threads_draws_interleave_with_a_long_estimate(vt, args, words):
    """Another thread draws 64 bits at a time from the shared generator while
    an estimate runs. Afterwards the generator's output stream, from the
    seed on, must split exactly into that thread's values (in order) and the
    draws that give the estimate's answer, with nothing left over.

    The other thread never sleeps: it always waits for the interpreter, so
    once it has waited a switch interval it asks for it, and the estimate's
    next pause hands it over."""
    alone = []
    for _ in range(3):
        started = time.perf_counter()
        vt.Velmar_Trune_Percentage(*args, "user", True)
        alone.append(time.perf_counter() - started)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(min(alone) / INTERVALS)
    try:
        interleaved = any(estimate_beside_another_thread(vt, args, words, seed) for seed in range(ATTEMPTS))
    finally:
        sys.setswitchinterval(interval)
    assert interleaved, f"no other thread's draw came in the middle of {ATTEMPTS} estimates"


def estimate_beside_another_thread(vt, args, words, seed):
    """One estimate beside a thread that draws: whether some of that thread's
    draws came in the middle of the estimate's, which are then checked."""
    theirs = []
    started, stop = threading.Event(), threading.Event()

    def other_thread():
        while not stop.is_set():
            theirs.append(random.getrandbits(64))
            started.set()
            for _ in range(200):  # still wanting the interpreter, with fewer values to replay
                pass

    random.seed(seed)
    worker = threading.Thread(target=other_thread)
    worker.start()
    started.wait()
    try:
        drawn = len(theirs)
        answer = vt.Velmar_Trune_Percentage(*args, "user", True)
        drawn = len(theirs) - drawn  # by the other thread while the estimate ran, or about then
    finally:
        stop.set()
        worker.join()
    final_state = random.getstate()
    if not drawn:
        return False

    ours, before = split_stream(seed, theirs, words + 2 * len(theirs))
    # Theirs come before the estimate's draws (none of ours before them), after
    # them (all of ours before), or in the middle: a count of ours between
    # none and the highest shows one there.
    if not any(0 < b < before[-1] for b in before):
        return False
    replay = Replay(ours)
    assert ref.percentage(*args, rng=replay) == answer
    used = replay.used + 2 * len(theirs)
    g = random.Random(seed)
    g.getrandbits(32 * used)
    assert g.getstate() == final_state  # nothing drawn that is not accounted for, nothing twice
    assert any(0 < b < replay.used for b in before)
    return True


def test_a_long_estimate_can_be_interrupted(vt):
    """Ctrl+C reaches a long estimate between two pauses, from inside the
    call, and the generator is left as the draws so far made it.

    The interrupt comes from a thread that always wants the interpreter and
    so gets it at one of the estimate's pauses: it interrupts once it sees
    the generator moved, which happens only inside the estimate."""
    random.seed(6)
    before = random.getstate()
    calling = threading.Event()

    def interrupt_when_under_way():
        calling.wait()
        while random.getstate() == before:
            pass
        _thread.interrupt_main()

    interrupter = threading.Thread(target=interrupt_when_under_way)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt) as caught:
            calling.set()
            for _ in range(10):  # stakes of 0 run the whole progression out: about a second each
                vt.Velmar_Trune_Percentage(0, 100, 10, 100, "user", True)
    finally:
        interrupter.join()
    entries = []
    tb = caught.value.__traceback__
    while tb:
        entries.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    assert "Velmar_Trune.Velmar_Trune_Percentage" in entries
    interrupted_at = random.getstate()
    random.seed(6)
    assert random.getstate() != interrupted_at  # the draws made before the interrupt are kept
