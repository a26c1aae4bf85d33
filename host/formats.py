"""Simulated host: its one format for money, for durations and for chances.

Every screen, record and report of the host writes an amount as `money`
(1,100.80 USD), a duration as `format_time` (H:MM:SS) and a chance as
`percent` (78.58%); amounts are compared in exact cents (`to_cents`).
"""

import re
from decimal import ROUND_HALF_EVEN, Decimal


def to_cents(value):
    """`value` (int, float, text or Decimal) as an exact Decimal of whole cents."""
    if isinstance(value, bool):
        raise TypeError(f"not an amount: {value!r}")
    if isinstance(value, float):
        value = repr(value)
    result = Decimal(value)
    if not result.is_finite():
        raise ValueError(f"not an amount: {value!r}")
    return result.quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN)


def money(value, currency=None, sign=False):
    """The one money format of the host: 1,100.80 USD (with `sign`: +100.80 USD)."""
    try:
        value = to_cents(value)
        text = f"{'+' if sign and value > 0 else ''}{value + 0 if value else abs(value):,.2f}"
    except (TypeError, ValueError, ArithmeticError):
        text = str(value)
    return f"{text} {currency}" if currency else text


def format_time(seconds):
    """Whole seconds as H:MM:SS."""
    seconds = int(seconds)
    sign = "-" if seconds < 0 else ""
    hours, rest = divmod(abs(seconds), 3600)
    return f"{sign}{hours}:{rest // 60:02d}:{rest % 60:02d}"


def parse_time(text):
    """H:MM:SS (as `format_time` writes it) in seconds; None when the text is not one."""
    match = re.fullmatch(r"(-?)(\d+):([0-5]\d):([0-5]\d)", str(text).strip()) if text is not None else None
    if not match:
        return None
    seconds = int(match[2]) * 3600 + int(match[3]) * 60 + int(match[4])
    return -seconds if match[1] else seconds


def percent(chance):
    """The one percentage format of the host: a chance from 0 to 1 as 78.58%."""
    return f"{chance * 100:.2f}%"
