"""Simulated host: a roulette table behind the host's table-automation operations.

This module stands in for the real host's `Rotamat` in development and tests.

The module's functions are the host API the strategy calls (`can_I_bet`,
`click_on_number`, `result_check`, ...). Behind them stands one `Table`, the
object this module holds: a single-zero wheel with its own random generator,
a betting clock, the result display, the chips of each currency, the table
limits, a layout that clicks put chips on, and a ledger of the player's
account that the table settles itself at every spin. A driver sets the table
up with `configure(...)` (or `install(table)`) before the strategy runs; the
storage and mail operations go to the `records.Records` set with
`use_records(...)`.

Money on the table is kept in `Decimal` cents, so the ledger is exact and
can be compared with the strategy's own (float or integer) account.

Time: the table runs on a clock. `RealClock(speed)` follows the wall clock,
`speed` times faster (the driver hands the same clock to the strategy as its
`time`, so pauses keep their proportions at any pace); `VirtualClock` only
moves when someone waits, so tests run at once and repeat exactly.
"""

import contextlib
import math
import random
import time as _time
from collections import deque
from dataclasses import dataclass, field
from decimal import Decimal
from functools import lru_cache

import formats
import interruptions
import records

CENT = Decimal("0.01")
RED_NUMBERS = frozenset({1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36})
BLACK_NUMBERS = frozenset(range(1, 37)) - RED_NUMBERS

# Pay-out per unit staked, stake not included.
STRAIGHT_ODDS = 35
SPLIT_ODDS = 17
EVEN_ODDS = 1

OPEN, CLOSED, SHOWN = "betting open", "betting closed", "result shown"


cents = formats.to_cents      # `value` as an exact Decimal of whole cents


def _units(amount):
    """An amount in whole cents, as an int."""
    return int(cents(amount) / CENT)


# ------------------------------------------------- whole moves of money

# A move of money is one whole step: an interruption that arrives during a
# settlement or a placement is raised once the move is whole (interruptions.py).
interrupt = interruptions.interrupt
_whole_move = interruptions.whole_step


# ---------------------------------------------------------------- catalogue

@dataclass(frozen=True)
class Casino:
    chips: dict          # currency -> chip values, smallest first, as the host lists them
    limits: tuple        # (smallest stake, largest stake on one position; math.inf: none)
    double_button: bool = True


CASINOS = {
    "Demo": Casino(
        chips={
            "USD": (0.1, 0.2, 0.5, 1, 2, 5, 25, 100, 500),
            "EUR": (0.1, 0.2, 0.5, 1, 2, 5, 25, 100, 500),
            "GBP": (0.1, 0.2, 0.5, 1, 2, 5, 25, 100, 500),
        },
        limits=(0.1, 500)),
    "Stake_us": Casino(
        chips={"USD": (0.1, 0.5, 1, 5, 25, 100, 1000)},
        limits=(0.1, 1000)),
}
DEFAULT_CASINO = "Demo"


def chip_values(casino, currency):
    """The chips of `currency` at `casino` (another casino's name gets the demo casino's chips)."""
    entry = CASINOS.get(casino, CASINOS[DEFAULT_CASINO])
    try:
        return entry.chips[currency]
    except KeyError:
        raise LookupError(f"currency {currency!r} is not played at {casino}") from None


# -------------------------------------------------------------------- clocks

class VirtualClock:
    """Table time that passes only when somebody waits: tests run at once."""

    def __init__(self, epoch=None):
        self._epoch = _time.time() if epoch is None else epoch
        self._now = 0.0

    def now(self):
        return self._now

    def wait_until(self, moment):
        self._now = max(self._now, moment)

    # the two calls a strategy makes of its `time`
    def time(self):
        return self._epoch + self._now

    def sleep(self, seconds):
        if seconds > 0:
            self._now += seconds

    def paused(self):
        """Nothing to hold: table time passes here only when somebody waits."""
        return contextlib.nullcontext()


class RealClock:
    """Table time that follows the wall clock, `speed` times faster."""

    def __init__(self, speed=1.0):
        if not speed > 0:
            raise ValueError("the clock's speed must be above 0")
        self.speed = speed
        self._start = _time.monotonic()
        self._epoch = _time.time()

    def now(self):
        return (_time.monotonic() - self._start) * self.speed

    def wait_until(self, moment):
        while True:
            left = moment - self.now()
            if left <= 0:
                return
            _time.sleep(left / self.speed)

    def time(self):
        return self._epoch + self.now()

    def sleep(self, seconds):
        if seconds > 0:
            _time.sleep(seconds / self.speed)

    @contextlib.contextmanager
    def paused(self):
        """Table time stands still while the block runs: the table waits for work that is not play."""
        held = self.now()
        try:
            yield
        finally:
            self._start = _time.monotonic() - held / self.speed


@dataclass(frozen=True)
class Pace:
    """Length of each phase of one spin, in table seconds."""
    betting: float = 15.0
    closed: float = 10.0   # the ball runs; the result is drawn at the end
    shown: float = 5.0     # the result is on the display before betting opens again

    @property
    def cycle(self):
        return self.betting + self.closed + self.shown


# --------------------------------------------------------------------- wheel

class Wheel:
    """A single-zero wheel with its own generator, apart from the process-wide `random`.

    `script` results come out first, in order; the generator draws the rest.
    """

    def __init__(self, seed=None, script=()):
        self._rng = random.Random(seed)
        self._script = deque(script)
        for number in self._script:
            _check_number(number)

    def spin(self):
        if self._script:
            return self._script.popleft()
        return self._rng.randint(0, 36)


def _check_number(number):
    if not (isinstance(number, int) and 0 <= number <= 36):
        raise ValueError(f"not a pocket of a single-zero wheel: {number!r}")


# ------------------------------------------------------------ chip planning

@lru_cache(maxsize=4096)
def _fewest_chips(amount, chips):
    """Fewest chips (cent values) summing exactly to `amount` cents: {chip: count}, or None.

    Large amounts are first brought down with the largest chip to a bound under
    which an exact search is cheap.
    """
    bound = 50 * chips[-1]
    bulk = 0
    if amount > bound:
        bulk = (amount - bound) // chips[-1]
        amount -= bulk * chips[-1]
    best = [0] + [None] * amount
    last = [0] * (amount + 1)
    for value in range(1, amount + 1):
        for chip in chips:
            if chip > value:
                break
            prior = best[value - chip]
            if prior is not None and (best[value] is None or prior + 1 < best[value]):
                best[value], last[value] = prior + 1, chip
    if best[amount] is None:
        return None
    counts = {}
    if bulk:
        counts[chips[-1]] = bulk
    while amount:
        chip = last[amount]
        counts[chip] = counts.get(chip, 0) + 1
        amount -= chip
    return counts


def chip_combination(amount, chip_list):
    """{chip value: count} building `amount` exactly from `chip_list`, largest chip first."""
    by_units = {_units(chip): chip for chip in chip_list}
    chips = tuple(sorted(by_units))
    target = _units(amount)
    if target <= 0:
        raise ValueError(f"cannot place {amount!r}: not a positive amount")
    counts = _fewest_chips(target, chips)
    if counts is None:
        raise ValueError(f"{amount!r} cannot be made from the chips {list(chip_list)!r}")
    return {by_units[unit]: counts[unit] for unit in sorted(counts, reverse=True)}


def doubling_plan(amount, chip_list, positions):
    """The cheapest way to put `amount` on each of `positions` places, with the double button.

    Costs: a chip laid on every position is `positions` clicks, a press of
    double is one. Returns (bets, doubles) as the strategy carries them out
    (step i: chip bets[i] on every position, then doubles[i] presses), or
    None when no plan with a double beats laying the chips one by one.
    """
    by_units = {_units(chip): chip for chip in chip_list}
    chips = tuple(sorted(by_units))
    target = _units(amount)
    plain = _fewest_chips(target, chips) if target > 0 else None

    @lru_cache(maxsize=None)
    def best(value):
        # ops: a tuple of chip units and "x2" marks, in the order they are done
        options = []
        counts = _fewest_chips(value, chips)
        if counts is not None:
            laid = tuple(chip for chip in sorted(counts, reverse=True) for _ in range(counts[chip]))
            options.append((positions * len(laid), laid))
        if value % 2 == 0 and value >= 2 * chips[0]:
            half = best(value // 2)
            if half:
                options.append((half[0] + 1, half[1] + ("x2",)))
        for chip in chips:
            rest = value - chip
            if rest >= 2 * chips[0] and rest % 2 == 0:
                half = best(rest // 2)
                if half:
                    options.append((half[0] + 1 + positions, half[1] + ("x2", chip)))
        return min(options, key=lambda option: option[0]) if options else None

    if target <= 0 or plain is None:
        return None
    planned = best(target)
    if planned is None or "x2" not in planned[1]:
        return None
    if planned[0] >= positions * sum(plain.values()):
        return None
    bets, doubles = [], []
    for op in planned[1]:
        if op == "x2":
            doubles[-1] += 1
        else:
            bets.append(by_units[op])
            doubles.append(0)
    return bets, doubles


def plan_total(bets, doubles):
    """What a plan puts on each position, in cents (the table's reading of a plan)."""
    on_position = Decimal(0)
    for chip, presses in zip(bets, doubles):
        if chip:
            on_position += cents(chip)
        on_position *= 2 ** presses
    return on_position


# ------------------------------------------------------------------- ledger

@dataclass(frozen=True)
class Entry:
    """One movement of the player's account at the table."""
    spin: int            # the spin whose betting window it happened in
    action: str          # "chip", "double", "undo", "paid" or "lost"
    position: tuple      # ("straight", n), ("split", a, b), ("black",); () for a whole-layout action
    amount: Decimal      # money taken (chip, double), given back (undo) or paid; a lost stake
    balance: Decimal     # the account after the movement


@dataclass(frozen=True)
class Spin:
    """One spin as the table settled it."""
    number: int
    result: int
    stake: Decimal       # everything on the layout when betting closed
    paid: Decimal        # returned to the player, stakes on winning positions included
    balance: Decimal     # the account after settlement


@dataclass
class _Action:
    kind: str
    changes: dict = field(default_factory=dict)   # position -> Decimal added


# -------------------------------------------------------------------- table

class Table:
    """One roulette table of one casino, as the host sees it on screen."""

    def __init__(self, casino=DEFAULT_CASINO, name="Table 1", currency="USD", balance=1000,
                 seed=None, results=(), history=None, history_length=50, pace=None,
                 clock=None, limits=None, light_seconds=0.0, light_read=0.5,
                 display_length=12, double_button=None, closes_early=()):
        self.casino = casino
        self.name = name
        self.currency = currency
        entry = CASINOS.get(casino)
        if entry is None:
            raise LookupError(f"unknown casino {casino!r} (known: {', '.join(CASINOS)})")
        self.chips = chip_values(casino, currency)
        self.limits = tuple(limits) if limits is not None else entry.limits
        if len(self.limits) < 2:
            raise ValueError("table limits are (smallest stake, largest stake on one position)")
        self.double_button = entry.double_button if double_button is None else double_button
        self.pace = pace or Pace()
        self.clock = clock or VirtualClock()
        self.wheel = Wheel(seed, results)
        self.light_seconds = light_seconds
        self.light_read = light_read
        self.display_length = display_length
        # spins whose betting window closes before any chip can be placed ("all": every spin): the
        # table refuses the chips while the strategy, which cannot see it, counts the round as played
        self.closes_early = closes_early

        self.balance = cents(balance)
        self.start_balance = self.balance
        if history is None:
            history = [self.wheel.spin() for _ in range(history_length)]
        for number in history:
            _check_number(number)
        self.history = list(history)              # oldest first; history[-1] is the latest
        self.saved_display = None
        self.spins = []                           # Spin records, one per spin since the table opened
        self.ledger = []                          # Entry records
        self.events = []                          # (table time, what, details): clicks refused, notices, ...
        self.listeners = []                       # callables(event, **details)

        self._layout = {}                         # position -> Decimal, this spin's chips
        self._actions = []                        # undo stack for this spin
        self._selected = None                     # chip value picked with click_at_base_unit

    # ---- the clock's phases: spin k's betting window opens at (k - 1) * cycle

    def _current(self, moment):
        return int(moment // self.pace.cycle) + 1

    def _draw_time(self, spin):
        return (spin - 1) * self.pace.cycle + self.pace.betting + self.pace.closed

    def _betting_open(self):
        spin = self._current(self.clock.now())
        early = self.closes_early == "all" or spin in self.closes_early
        return self._phase() == OPEN and not early

    def _phase(self):
        moment = self.clock.now()
        offset = moment - (self._current(moment) - 1) * self.pace.cycle
        if offset < self.pace.betting:
            return OPEN
        if offset < self.pace.betting + self.pace.closed:
            return CLOSED
        return SHOWN

    def _advance(self):
        """Draws and settles every spin whose ball has stopped by now."""
        now = self.clock.now()
        while self._draw_time(len(self.spins) + 1) <= now:
            self._settle(len(self.spins) + 1, self.wheel.spin())

    def phase(self):
        self._advance()
        return self._phase()

    def spin_number(self):
        """The spin whose betting window is open, or last was."""
        return self._current(self.clock.now())

    # ---- money

    def _move(self, action, position, amount, balance_change, spin=None):
        self.balance += balance_change
        spin = self._current(self.clock.now()) if spin is None else spin
        self.ledger.append(Entry(spin, action, position, amount, self.balance))

    @_whole_move
    def _settle(self, number, result):
        stake = sum(self._layout.values(), Decimal(0))
        paid = Decimal(0)
        for position, amount in self._layout.items():
            odds = _odds(position, result)
            if odds is None:
                self._move("lost", position, amount, Decimal(0), number)
            else:
                self._move("paid", position, amount * (odds + 1), amount * (odds + 1), number)
                paid += amount * (odds + 1)
        self._layout, self._actions, self._selected = {}, [], None
        self.history.append(result)
        record = Spin(number, result, stake, paid, self.balance)
        self.spins.append(record)
        self._tell("spin", spin=record)

    def layout(self):
        """The chips on the layout for the open spin: {position: Decimal}."""
        return dict(self._layout)

    def on_layout(self):
        return sum(self._layout.values(), Decimal(0))

    # ---- events

    def _tell(self, event, **details):
        self.events.append((self.clock.now(), event, details))
        for listener in list(self.listeners):
            listener(event, **details)

    def _refuse(self, what, reason):
        self._tell("refused", what=what, reason=reason)
        return False

    # ---- operations behind the module's functions

    def check(self, casino, table):
        if casino != self.casino or table != self.name:
            raise LookupError(f"the host is at {self.casino!r}, {self.name!r}, not {casino!r}, {table!r}")

    def is_light(self):
        self._advance()
        if self.clock.now() < self.light_seconds:
            self.clock.sleep(self.light_read)       # reading the dimmed screen takes a moment
            return True
        return False

    def can_I_bet(self):
        self._advance()
        if self._phase() != OPEN:
            self.clock.wait_until(self._current(self.clock.now()) * self.pace.cycle)
            self._advance()
        return True

    def bet_time_closed(self):
        self._advance()
        if self._phase() == OPEN:
            self.clock.wait_until((self._current(self.clock.now()) - 1) * self.pace.cycle + self.pace.betting)
            self._advance()
        return True

    def display(self):
        self._advance()
        return tuple(self.history[-self.display_length:])

    def save_last_results(self):
        self.saved_display = self.display()

    def is_there_a_difference(self):
        return self.display() != self.saved_display

    def result_check(self, position):
        self._advance()
        if not isinstance(position, int) or isinstance(position, bool) or position < 1:
            raise ValueError(f"history positions start at 1, not {position!r}")
        if position > len(self.history):
            raise IndexError(f"the table shows only {len(self.history)} results")
        return self.history[-position]

    def select_chip(self, chip):
        self._advance()
        if chip not in self.chips:
            self._selected = None
            return self._refuse(("chip", chip), f"no chip of {chip!r} {self.currency}")
        self._selected = chip
        self._tell("chip selected", chip=chip)
        return True

    def _position_limit(self):
        """The largest stake on one position, in cents; a table without a limit has an infinite one."""
        largest = self.limits[1]
        return Decimal("Infinity") if largest == math.inf else cents(largest)

    @_whole_move
    def place(self, position):
        self._advance()
        if not self._betting_open():
            return self._refuse(position, "betting is closed")
        if self._selected is None:
            return self._refuse(position, "no chip selected")
        chip = cents(self._selected)
        if self.balance < chip:
            return self._refuse(position, "not enough money")
        if self._layout.get(position, Decimal(0)) + chip > self._position_limit():
            return self._refuse(position, "over the table limit")
        self._layout[position] = self._layout.get(position, Decimal(0)) + chip
        self._actions.append(_Action("chip", {position: chip}))
        self._move("chip", position, chip, -chip)
        return True

    @_whole_move
    def double(self):
        self._advance()
        if not self.double_button:
            return self._refuse(("double",), "this table has no double button")
        if not self._betting_open():
            return self._refuse(("double",), "betting is closed")
        if not self._layout:
            return self._refuse(("double",), "nothing to double")
        total = self.on_layout()
        if self.balance < total:
            return self._refuse(("double",), "not enough money")
        if any(2 * amount > self._position_limit() for amount in self._layout.values()):
            return self._refuse(("double",), "over the table limit")
        changes = dict(self._layout)
        for position, amount in changes.items():
            self._layout[position] += amount
        self._actions.append(_Action("double", changes))
        self._move("double", (), total, -total)
        return True

    @_whole_move
    def undo(self):
        self._advance()
        if not self._betting_open():
            return self._refuse(("undo",), "betting is closed")
        if not self._actions:
            return self._refuse(("undo",), "nothing to undo")
        action = self._actions.pop()
        back = Decimal(0)
        for position, amount in action.changes.items():
            self._layout[position] -= amount
            if not self._layout[position]:
                del self._layout[position]
            back += amount
        self._move("undo", (), back, back)
        return True

    @_whole_move
    def stop_play(self):
        """Play stops: chips on the layout go back while betting is open; a spin whose betting has
        closed is drawn and settled at once."""
        self._advance()
        if not self._layout:
            return
        if self._phase() == OPEN:
            back = self.on_layout()
            self._layout, self._actions, self._selected = {}, [], None
            self._move("undo", (), back, back)
        else:
            self._settle(len(self.spins) + 1, self.wheel.spin())

    # ---- what a driver reads afterwards

    def account_by_round(self):
        """The balance before the first staked spin, then after every spin that carried a stake."""
        return [self.start_balance] + [spin.balance for spin in self.spins if spin.stake]


def _odds(position, result):
    kind = position[0]
    if kind == "straight":
        return STRAIGHT_ODDS if result == position[1] else None
    if kind == "split":
        return SPLIT_ODDS if result in position[1:] else None
    if kind == "black":
        return EVEN_ODDS if result in BLACK_NUMBERS else None
    raise ValueError(f"unknown position {position!r}")


def _is_split(first, second):
    low, high = sorted((first, second))
    if not (1 <= low and high <= 36):
        return False
    return high - low == 3 or (high - low == 1 and low % 3 != 0)


# ------------------------------------------------------ the module's state

_table = None
_store = None


def configure(**settings):
    """Opens a new `Table(**settings)` as the one the host works; returns it."""
    return install(Table(**settings))


def install(table):
    global _table
    _table = table
    return table


def current_table():
    if _table is None:
        install(Table())
    return _table


def use_records(store):
    """Sends the storage and mail operations to `store` (a records.Records)."""
    global _store
    _store = store
    return store


def current_records():
    if _store is None:
        use_records(records.Records.from_env())
    return _store


def _at(casino, table):
    current = current_table()
    current.check(casino, table)
    return current


# ------------------------------------------------------ the host operations

def is_light(casino, table):
    return _at(casino, table).is_light()


def mute(casino, table):
    _at(casino, table)._tell("muted")


def speak_message():
    current_table()._tell("notice", text="The table is dimmed; play waits until it lights up again.")


def can_I_bet(casino, table):
    return _at(casino, table).can_I_bet()


def bet_time_closed(casino, table):
    return _at(casino, table).bet_time_closed()


def save_last_results(casino, table):
    _at(casino, table).save_last_results()


def is_there_a_difference(casino, table):
    return _at(casino, table).is_there_a_difference()


def result_check(casino, table, position):
    return _at(casino, table).result_check(position)


def max_bets(casino, table):
    return _at(casino, table).limits


def get_base_units(casino, table, currency):
    current = current_table()
    if (casino, table, currency) == (current.casino, current.name, current.currency):
        return list(current.chips)
    return list(chip_values(casino, currency))


def optimize_bet_placement(casino, table, currency, positions, total, version):
    current = _at(casino, table)
    if not current.double_button:
        return "Old way"
    count = int(positions)
    if count <= 0:
        raise ValueError(f"cannot spread a stake over {positions!r} positions")
    total_units = _units(total)
    if total_units % count:
        return "Old way"
    per_position = Decimal(total_units) * CENT / count
    plan = doubling_plan(per_position, chip_values(casino, currency), count)
    if plan is None:
        return "Old way"
    return plan


def find_best_combination(casino, table, currency, amount, version):
    _at(casino, table)
    return chip_combination(amount, chip_values(casino, currency))


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    _at(casino, table).select_chip(chip)


def click_on_number(casino, table, number):
    _check_number(number)
    _at(casino, table).place(("straight", number))


def click_on_cheval(casino, table, first, second):
    if not _is_split(first, second):
        raise ValueError(f"{first} and {second} do not form a split")
    _at(casino, table).place(("split", *sorted((first, second))))


def click_on_black(casino, table):
    _at(casino, table).place(("black",))


def click_at_double(casino, table, initial_balance, version):
    _at(casino, table).double()


def click_at_undo(casino, table, balance, initial_balance):
    _at(casino, table).undo()


def format_time(seconds):
    return formats.format_time(seconds)


def save_balance(values):
    return current_records().save_balance(values)


def save_data(record):
    return current_records().save_data(record)


def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
               total_time, strategy_name, from_addr=None):
    return current_records().send_email(casino, table, to_addr, result, currency, base_unit,
                                        initial_balance, balance, goal, total_time, strategy_name,
                                        from_addr=from_addr)
