"""The host's sweeps: `odds --sweep NAME=V1,V2,...`, the exact odds for each value of a setting, or for each pair
of values of two (a grid), for one option or both side by side.

    dev/run odds --sweep goal=50,100,200 [--sweep max-loss=250,500] [--option 1|2|both] [--sessions N]
                 [--chart FILE] [--json]

A row is the answer `odds` gives for its values (odds_figures.fields_of: the
same parts, the same fields), but where the first round cannot be placed or
the exact odds refuse the case: then the row carries the reason and no
figures, and the sweep goes on. Text rows are printed as they are worked
out, one line per row (with --option both, a line per option and one saying
which is ahead); --json prints one object at the end: `sweep` (the settings
swept, by their JSON names) and `rows`, each with its values by name. A
sweep of more than QUIET_SOLVES solves counts them on standard error while
that is a terminal. --chart draws the figures against the values (sweep_chart.py).
"""

import itertools
import sys

import sweep_chart
from file_writes import write_output
from odds_figures import ahead, fields_of, figures_of, parts_of, playable, sessions_note
from sweep_chart import WORDS, value_text

QUIET_SOLVES = 10       # a sweep of more solves than this counts them on a terminal's standard error
CELL = {"chance": 7, "money": 10, "result": 10, "count": 8, "time": 8}     # a figure's least width, by kind


def run_sweep(ask):
    """Works out, prints and draws the sweeps of `ask` (answers.Answers with args.sweep); gives the chart's path
    (or None) and every base unit answered for, for the notes on units no table takes."""
    args = ask.args
    names = [swept.dest for swept in args.sweep]
    both = ask.option is None
    figures = figures_of(args)
    cases = list(itertools.product(*(swept.values for swept in args.sweep)))
    table = None if args.json else Table(ask, args.sweep, figures, both)
    if table is not None:
        table.print_heading()
    rows = []
    with Progress(len(cases) * len(ask.sides()) * len(parts_of(args))) as progress:
        for values in cases:
            case = ask.case(**dict(zip(names, values)))
            sides = {side.option: playable(fields_of(side, progress=progress.step)) for side in case.sides()}
            row = dict(zip(names, values))
            if both:
                row |= {"options": {str(n): fields for n, fields in sides.items()}, "ahead": ahead(figures, sides)}
            else:
                row |= sides[case.option]
            rows.append(row)
            if table is not None:
                progress.clear()
                table.print_row(values, sides, row.get("ahead"))
    if args.chart is not None:
        write_output(args.chart, sweep_chart.chart(ask, args.sweep, figures, rows))
    if args.json:
        ask.json("odds", inputs=ask.inputs(leave_out=names), source="exact", sweep=names, rows=rows)
    else:
        table.print_notes()
    units = list(dict.fromkeys(row["base_unit"] for row in rows)) if "base_unit" in names else [args.base_unit]
    return args.chart, units


class Table:
    """The sweep's rows as text: the values swept, then (with both options, a line per option) a column per
    figure that has one; a row without figures gives its reason instead."""

    def __init__(self, ask, sweeps, figures, both):
        self.ask, self.sweeps, self.both = ask, sweeps, both
        n = ask.args.sessions
        self.columns = [(figure, figure.column.format(n=n)) for figure in figures if figure.column]
        self.swept = [max(len(WORDS[swept.dest]), *(len(value_text(v)) for v in swept.values)) for swept in sweeps]
        self.widths = [max(len(heading), CELL[figure.kind]) for figure, heading in self.columns]

    def print_heading(self):
        """The answer's first line (the settings not swept), then the columns' headings."""
        ask, sweeps = self.ask, self.sweeps
        what = " and the ".join(WORDS[swept.dest] for swept in sweeps)
        per = "value" if len(sweeps) == 1 else "pair of values"
        unit = "" if "base_unit" in (swept.dest for swept in sweeps) else f", base unit {ask.money(ask.args.base_unit)}"
        print(ask.header(f"exact odds over the {what}, a row per {per}{unit}",
                         leave_out={swept.dest for swept in sweeps}), file=ask.out)
        head = [f"{WORDS[swept.dest]:>{w}}" for swept, w in zip(sweeps, self.swept)]
        head += ["option"] if self.both else []
        head += [f"{heading:>{w}}" for (_, heading), w in zip(self.columns, self.widths)]
        print("  " + "  ".join(head), file=ask.out)

    def line(self, values, option, cells):
        start = [f"{text:>{w}}" for text, w in zip(values, self.swept)]
        if self.both:
            start.append(f"{option:>6}")
        if isinstance(cells, str):
            return "  " + "  ".join([*start, cells])
        return ("  " + "  ".join([*start, *(f"{cell:>{w}}" for cell, w in zip(cells, self.widths))])).rstrip()

    def print_row(self, values, sides, leads):
        out, n = self.ask.out, self.ask.args.sessions
        shown = [value_text(v) for v in values]
        for number, fields in sides.items():
            if fields["cannot_play"]:
                cells = f"cannot play: {fields['cannot_play']}"
            elif fields["cost_refused"]:
                cells = f"not worked out: {fields['cost_refused']}"
            else:
                cells = [figure.text(fields[figure.key]) for figure, _ in self.columns]
            print(self.line(shown, number, cells), file=out)
            if not isinstance(cells, str) and fields.get("sessions_refused"):
                print(self.line([""] * len(shown), "", f"{n} sessions not worked out: {fields['sessions_refused']}"),
                      file=out)
            if not isinstance(cells, str) and fields.get("bankroll_refused"):
                print(self.line([""] * len(shown), "", f"the bankroll not worked out: {fields['bankroll_refused']}"),
                      file=out)
            shown = [""] * len(shown)
        if leads is not None and any(fields["cannot_play"] or fields["cost_refused"] for fields in sides.values()):
            print(self.line(shown, "ahead", "none: an option cannot play or is not worked out"), file=out)
        elif leads is not None:
            verdicts = []
            for figure, _ in self.columns:
                lead = leads[figure.key]
                missing = any(fields[figure.key] is None for fields in sides.values())
                verdicts.append(str(lead) if lead else "" if missing else "even")
            print(self.line(shown, "ahead", verdicts), file=out)
        out.flush()

    def print_notes(self):
        ask, out, n = self.ask, self.ask.out, self.ask.args.sessions
        length = ("rounds, spins and table time: expected per session" if n is None else
                  f"rounds, spins and table time: expected per session; {n} sessions: the chance of being behind "
                  f"after them, their expected total result and its 5, 50 and 95 % points")
        if getattr(ask.args, "bankroll", None) is not None:
            length = (f"rounds, spins and table time: expected per session; the bankroll of "
                      f"{ask.money(ask.args.bankroll)} over at most {n} sessions: the chance of running out"
                      f"{', of reaching the target' if ask.args.target is not None else ''}, the sessions played "
                      f"and the final bankroll at the end, expected and at 5, 50 and 95 %")
        print(f"  money in {ask.currency}; {length}", file=out)
        if self.both:
            better = "; ".join(f"{heading}: {figure.better}" for figure, heading in self.columns)
            print(f"  ahead: the option whose figure is better ({better}); even: the same within a billionth",
                  file=out)
        ask.print_assumption()
        if n:
            print(f"  ({sessions_note(ask.args)})", file=out)


class Progress:
    """A sweep's solves counted on standard error, on one line redrawn in place, while standard error is a
    terminal and the sweep is of more than QUIET_SOLVES solves; the line is cleared before a row is printed
    and at the end."""

    def __init__(self, total):
        self.total, self.done, self.drawn = total, 0, 0
        self.stream = sys.stderr
        self.shown = total > QUIET_SOLVES and self.stream.isatty()

    def __enter__(self):
        self.draw()
        return self

    def __exit__(self, *exc):
        self.clear()

    def step(self):
        self.done += 1
        self.draw()

    def draw(self):
        if self.shown:
            text = f"sweep: {self.done} of {self.total} solves"
            self.stream.write(f"\r{text}")
            self.stream.flush()
            self.drawn = len(text)

    def clear(self):
        if self.drawn:
            self.stream.write("\r" + " " * self.drawn + "\r")
            self.stream.flush()
            self.drawn = 0
