"""Simulated host: interruptions held back while a step that must be whole is under way.

A move of money on the table (Rotamat) and the store of a session's record
(records) are whole steps: an interruption (the live session's `Interrupted`,
raised from a signal handler through `interrupt`) that arrives during one is
raised as soon as the step has ended, never inside it. So a settlement is
never half in the ledger, and a record is never in the database without the
host knowing it.
"""

import functools

_depth = 0              # whole steps under way (they may nest)
_deferred = None        # the interruption waiting for them to end


def interrupt(exc):
    """Raises `exc` now or, while a whole step is under way, as soon as it has ended."""
    global _deferred
    if _depth:
        if _deferred is None:
            _deferred = exc
        return
    raise exc


class _Whole:
    def __enter__(self):
        global _depth
        _depth += 1

    def __exit__(self, kind, value, traceback):
        global _depth, _deferred
        _depth -= 1
        if _depth or _deferred is None:
            return False
        exc, _deferred = _deferred, None
        if value is None:
            raise exc
        raise exc from value        # the interruption wins over an error of the step itself


def whole():
    """A context manager: the block runs as one whole step (see the module's notes)."""
    return _Whole()


def whole_step(function):
    """`function` run as one whole step."""
    @functools.wraps(function)
    def run(*args, **kwargs):
        with whole():
            return function(*args, **kwargs)
    return run
