"""Simulated host: the offline commands (simulate, probability, best-unit, odds), for the table the player sits at.

Each command checks the table's currency, seeds the process-wide generator
where it draws from it, and hands the question to the offline answers
(answers.py; the exact odds in odds_report.py, for both options side by side
too, and their sweeps in sweep_report.py). They answer for any amount: a base
unit no table could take is said so in a note.
"""

import answers
import odds_report
import Rotamat
import sweep_report
from built_modules import odds_module, strategy_module
from inputs import unplayable_unit
from messages import log
from preflight import check_currency


def note_unplayable(args, out, units=None):
    """The offline answers hold for any amount; a base unit no table takes (of `units`, else args.base_unit)
    is said so."""
    for unit in [args.base_unit] if units is None else units:
        reason = unplayable_unit(unit)
        if reason and not args.json:
            print(f"note: a table cannot take this base unit: {reason}", file=out)


def offline(args, out, seeded=True):
    """The question of an offline command: its table checked, its generator seeded."""
    check_currency(args)
    ask = answers.Answers(args, strategy_module(), odds_module(), out)
    if seeded:
        ask.draw_seed()
    return ask


def run_simulate(args, out):
    ask = offline(args, out)
    note_unplayable(args, out)
    answers.simulate(ask)


def run_probability(args, out):
    ask = offline(args, out)
    answers.probability(ask)
    note_unplayable(args, out)


def run_best_unit(args, out):
    ask = offline(args, out, seeded=not args.exact)
    answers.best_unit(ask, Rotamat.chip_values(args.casino, args.currency), args.exact)


def run_odds(args, out):
    ask = offline(args, out, seeded=False)
    if args.sweep:
        chart, units = sweep_report.run_sweep(ask)
        note_unplayable(args, out, units)
    else:
        chart = (odds_report.run_odds if ask.option else odds_report.run_both)(ask)
        note_unplayable(args, out)
    if chart is not None:
        log.info(f"chart: {chart}")
