"""Simulated host: its commands, the options each takes, and the reading of a command line.

    dev/run [play] [options]   a live session on the simulated table (the default)
    dev/run simulate ...       one simulated play-through
    dev/run probability ...    the chance of reaching the goal, exact, and the strategy's estimate
    dev/run best-unit ...      the chips ranked, the best chance (or --by loss) first
    dev/run odds ...           the exact odds of each ending, the expected loss and spins; over the
                               values swept (--sweep), for both options side by side (--option both)
    dev/run frontend ...       the front end: pick the strategy in the page, then play

A command is one entry of COMMANDS: its name, its help, the options it takes
(command_options.py, in the order its help lists them) and the function that
runs it with the parsed arguments and the output stream, giving the exit
status (None for 0). The four offline commands answer for the table the
player sits at (offline_commands.py): the casino's limit unless --max-bet says
otherwise, either option, the wait, with what a session costs; they keep no
records, so they take no data folder; --json prints one JSON object.
"""

import argparse
from dataclasses import dataclass
from typing import Callable

import command_options as opt
import front_end
import live_play
import offline_commands
from messages import PROG, UsageError


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message, self.prog)


@dataclass(frozen=True)
class Command:
    name: str
    help: str
    options: tuple          # functions of command_options.py, each adding its one flag to the parser
    run: Callable           # (args, out) -> exit status or None


TABLE = (opt.casino, opt.table, opt.currency)
AMOUNTS = (opt.base_unit, opt.balance, opt.goal, opt.max_loss)
AT_THE_TABLE = (opt.seed, opt.pace, opt.max_bet, opt.light, opt.closes_early, opt.to, opt.stats, opt.linger,
                opt.quiet)


def answer(option=opt.option):
    """What every offline answer takes besides its amounts: no records, so neither a data folder nor a table's
    name; `option` is opt.option_or_both where the answer can put the two options side by side."""
    return opt.casino, opt.currency, option, opt.max_bet, opt.wait, opt.json


ANSWER = answer()

COMMANDS = {command.name: command for command in [
    Command("play", "a live session on the simulated table (the default)",
            (opt.data_dir, *TABLE, *AMOUNTS, opt.option, opt.wait, *AT_THE_TABLE), live_play.run_play),
    Command("simulate", "one simulated play-through",
            (*AMOUNTS, *ANSWER, opt.seed), offline_commands.run_simulate),
    Command("probability", "the chance of reaching the goal and what a session costs, the strategy's 10,000-play "
                           "estimate beside it",
            (*AMOUNTS, *ANSWER, opt.seed), offline_commands.run_probability),
    Command("best-unit", "the casino's chips ranked: the best chance (or the lowest expected loss) first",
            (opt.balance, opt.goal, opt.max_loss, *ANSWER, opt.seed, opt.exact, opt.by),
            offline_commands.run_best_unit),
    Command("odds", "the exact chance of each ending and what a session costs on average; over the values of a "
                    "setting or two (--sweep), and for both options side by side (--option both)",
            (*AMOUNTS, *answer(opt.option_or_both), opt.sessions, opt.bankroll, opt.target, opt.drawdown, opt.sweep,
             opt.chart), offline_commands.run_odds),
    Command("frontend", "add the strategy to the host's front end, serve the page, play what is saved there",
            (opt.data_dir, *TABLE, *AMOUNTS, *AT_THE_TABLE, opt.port, opt.timeout), front_end.run_frontend),
]}
DEFAULT_COMMAND = "play"


def make_parser():
    parser = Parser(prog=PROG, description="Velmar Trune on a simulated roulette table.",
                    epilog=f"Without a command, '{DEFAULT_COMMAND}' runs with the options given "
                           f"('{PROG} COMMAND --help' tells a command's options).")
    opt.version(parser)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser)
    for command in COMMANDS.values():
        sub = commands.add_parser(command.name, help=command.help)
        for add in command.options:
            add(sub)
    return parser


def parse(argv):
    """The command and its options from `argv`, the table limit settled; UsageError when they are wrong."""
    argv = list(argv)
    if argv and not argv[0].startswith("-") and argv[0] not in COMMANDS:
        raise UsageError(f"unknown command {argv[0]!r} (commands: {', '.join(COMMANDS)})", PROG)
    if not argv or (argv[0] not in COMMANDS and argv[0] not in ("-h", "--help", "--version")):
        argv.insert(0, DEFAULT_COMMAND)
    try:
        args = make_parser().parse_args(argv)
    except UsageError as exc:
        if exc.where == PROG and argv[0] in COMMANDS:   # e.g. an unknown option: point at the command's help
            exc.where = f"{PROG} {argv[0]}"
        raise
    opt.settle_sweeps(args)
    opt.settle_bankroll(args)
    opt.settle_table_limit(args)
    return args
