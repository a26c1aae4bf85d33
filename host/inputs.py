"""Simulated host: the one set of rules for what a user may hand to a command.

Every command of `dev/run` takes its amounts, seeds and waits through the
functions here, and the front end's saved settings go through the same
rules, so that one value is judged alike wherever it is given:

    amounts    finite, not negative, at most 10^9 (a base unit and a
               balance above 0)
    seeds      whole numbers from 0 to 2^63 - 1
    waits      whole numbers of spins from 0 to 10000
    ports      0 to 65535

What only a table imposes (its chips, whole cents, its limit) is judged by
`table_unit` and `table_limit`, which `play` and `frontend` call; the offline
answers call `unplayable_unit` and say when a unit could not be played.

Each rule raises `Refused` with one line of text; the command line shows it
as its own error (exit status 2).
"""

import math
from decimal import Decimal

MAX_AMOUNT = 10 ** 9
MAX_SEED = 2 ** 63 - 1
MAX_WAIT = 10_000
CENT = Decimal("0.01")


class Refused(ValueError):
    """A value a command does not take: the message is one line for the user."""


def _number(text):
    text = str(text).strip()
    try:
        return int(text)
    except ValueError:
        pass
    try:
        value = float(text)
    except ValueError:
        raise Refused(f"not a number: {text!r}") from None
    if not math.isfinite(value):
        raise Refused(f"not a finite amount: {text!r}")
    return value


def amount(text):
    """An amount as the host passes it: a whole number stays an int, else a float."""
    value = _number(text)
    if value < 0:
        raise Refused(f"must not be negative: {text}")
    if value > MAX_AMOUNT:
        raise Refused(f"must be at most {MAX_AMOUNT:,}: {text}")
    return value


def positive_amount(text):
    value = amount(text)
    if value == 0:
        raise Refused("must be above 0")
    return value


def whole_number(low, high, what="whole number"):
    def convert(text):
        if isinstance(text, bool):
            raise Refused(f"not a {what}: {text!r}")
        try:
            value = text if isinstance(text, int) else int(str(text).strip())
        except ValueError:
            raise Refused(f"not a {what}: {text!r}") from None
        if not low <= value <= high:
            raise Refused(f"must be from {low} to {high}: {text}")
        return value
    return convert


seed = whole_number(0, MAX_SEED)
wait = whole_number(0, MAX_WAIT, "whole number of spins")
port = whole_number(0, 65535)


def spin_list(text):
    """Spin numbers, comma-separated, each from 1 to 10000, or "all"."""
    text = str(text).strip()
    if text == "all":
        return "all"
    number = whole_number(1, MAX_WAIT, "spin number")
    return frozenset(number(part) for part in text.split(","))


def saved_wait(value):
    """The wait the front end saved: blank, null or false is 0, as the strategy reads it."""
    if value in (False, " ", "", None):
        return 0
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if not isinstance(value, (int, str)):
        raise Refused(f"not a whole number of spins: {value!r}")
    return wait(value)


def _exact(value):
    return Decimal(repr(value)) if isinstance(value, float) else Decimal(value)


def whole_cents(value):
    return _exact(value) % CENT == 0


def unplayable_unit(base_unit, chips=None, where="a table"):
    """Why the chips `chips` of `where` cannot make `base_unit` (without chips: why no table
    can), or None when they can."""
    from Rotamat import chip_combination       # the table's own chip rules

    if not whole_cents(base_unit):
        return f"{base_unit} is not a whole number of cents"
    if chips is None:
        return None
    try:
        chip_combination(base_unit, chips)
    except ValueError:
        return f"{base_unit} cannot be made from the chips of {where} ({', '.join(str(c) for c in chips)})"
    return None


def table_unit(base_unit, chips, where):
    """`base_unit` when the table `where` can take it; Refused saying why otherwise."""
    reason = unplayable_unit(base_unit, chips, where)
    if reason:
        raise Refused(reason)
    return base_unit


def table_limit(max_bet):
    """A table's limit for one position is a whole number of cents."""
    if max_bet is not None and not whole_cents(max_bet):
        raise Refused(f"{max_bet} is not a whole number of cents")
    return max_bet
