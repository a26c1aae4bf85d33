"""Simulated host: Velmar Trune's main job on a simulated roulette table, from the command line.

This is the stand-in host the project uses for development, demos and tests;
a real roulette-automation host brings its own table, window and records.
`dev/run` runs this file; `main` reads the command line (command_table.py),
runs the command and turns its end into an exit status.

Results go to standard output; the host's own messages (progress, where the
files went, errors) to standard error, through `logging` (messages.py). Usage
errors end with "see 'dev/run COMMAND --help'" and exit with status 2; a run
that cannot be done exits with 1; a session stopped by a signal or a closed
window with 130 or 143.

The host by job:
    command_table.py      the commands and the options each takes
    command_options.py    every option, defined once
    live_play.py          a live session: the table, interruptions, the outcome
    offline_commands.py   simulate, probability, best-unit and odds (answers.py, odds_report.py,
                          odds_figures.py, sweep_report.py, sweep_chart.py)
    front_end.py          the front end: its page, its settings server, its lock
    preflight.py          what is checked before anything plays
    records.py            the records of sessions: storage.py, session_report.py
    formats.py            money, durations and chances, in one format each
"""

import os
import sys

import inputs
from command_table import COMMANDS, parse
from messages import PROG, Failure, UsageError, log, log_to_stderr


def main(argv=None, out=None):
    out = out or sys.stdout
    log_to_stderr()
    command = None
    try:
        args = parse(sys.argv[1:] if argv is None else argv)
        command = args.command
        return COMMANDS[command].run(args, out) or 0
    except UsageError as exc:
        where = exc.where or (f"{PROG} {command}" if command else PROG)
        log.error(f"{PROG}: error: {exc}; see '{where} --help'")
        return 2
    except inputs.Refused as exc:
        log.error(f"{PROG}: error: {exc}")
        return 2
    except Failure as exc:
        log.error(f"{PROG}: error: {exc}")
        return 1
    except KeyboardInterrupt:
        log.error(f"{PROG}: interrupted")
        return 130
    except BrokenPipeError:  # the reader went away (e.g. `| head`): stop quietly
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except Exception as exc:  # the strategy's or the table's error: one line, its own words only
        text = " ".join(str(exc).split())
        log.error(f"{PROG}: error: {text or 'the run stopped on an error that gave no details'}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
