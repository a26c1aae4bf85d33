"""Simulated host: what it tells its user besides the results, and the two ways a command fails.

Results go to standard output; the host's own messages (progress, where the
files went, errors) go to standard error through the logger `log`. A command
that fails says why in one line: `UsageError` for bad input (exit status 2,
pointing at the command's help), `Failure` for a run that cannot be done
(exit status 1). Messages name the command as the user types it, PROG.
"""

import logging
import sys

PROG = "dev/run"

log = logging.getLogger("velmar_host")


class UsageError(Exception):
    """Bad input on the command line: one line, exit status 2."""

    def __init__(self, message, where=None):
        super().__init__(message)
        self.where = where      # the command whose help to point at, e.g. "dev/run play"


class Failure(Exception):
    """The run could not be done: one line, exit status 1."""


def log_to_stderr():
    if not log.handlers:
        handler = logging.StreamHandler(sys.stderr)
        handler.setFormatter(logging.Formatter("%(message)s"))
        log.addHandler(handler)
        log.setLevel(logging.INFO)
        log.propagate = False
