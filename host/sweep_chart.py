"""A sweep's chart (`odds --sweep ... --chart FILE`): each drawn figure of odds_figures against the values swept.

One sweep: a panel per figure, a line per option over the values in the
order given, evenly spaced, each value labelled beneath where the labels
fit; a row that cannot play or is not worked out has no point, and the line
breaks there. Two sweeps: a shaded grid per figure (with both options, one
per option side by side, on one scale), the first setting across and the
second down, darker where the figure is better, each cell's figure written
in it where it fits; a cell without a figure is grey. Labels are placed by
the odds chart's estimate of their width (odds_report.text_width), clear of
one another, of the lines and of every cell but their own.
"""

import math
from xml.sax.saxutils import escape

from formats import money
from odds_report import CHART_WIDTH, LINE_GAP, MARGIN, fit_lines, svg, text_width

# The settings by their JSON names, in the player's words (as the answers' first line names them).
WORDS = {"base_unit": "base unit", "balance": "balance", "goal": "goal", "max_loss": "loss limit",
         "max_bet": "table limit"}
LINES = {1: ("#1565c0", ""), 2: ("#ef6c00", ' stroke-dasharray="7 4"')}    # each option's line: colour, dashes
LIGHT, DARK = (241, 245, 251), (13, 59, 122)    # a grid's shades, from the worst figure to the best
NO_FIGURE = "#d6d6d6"
PLOT_HEIGHT = 150
CELL_HEIGHT = 20
SMALL = 11


def value_text(value):
    """A swept value as the answers show it: money without its currency; a table limit of None is none."""
    return "none" if value is None else money(value)


def chart(ask, sweeps, figures, rows):
    """The SVG of a sweep of `ask` (answers.Answers) over `sweeps` (command_options.Sweep), its `rows` as the
    JSON gives them."""
    options = [side.option for side in ask.sides()]
    both = len(options) > 1
    drawn = [figure for figure in figures if figure.drawn]
    series = {option: [(row["options"][str(option)] if both else row) for row in rows] for option in options}
    missing = any(fields["cannot_play"] or fields["cost_refused"] for fields in sum(series.values(), []))
    parts, y = heading(ask, sweeps, both, missing)
    values = {figure.key: {option: [fields[figure.key] for fields in series[option]] for option in options}
              for figure in drawn}
    # one left edge for every panel of lines, so that a value stands at the same x in each
    labels = [text for figure in drawn for text in y_labels(ask, figure, values[figure.key]).values()]
    left = MARGIN + 8 + max([text_width(text, 13) for text in labels], default=0)
    for figure in drawn:
        if len(sweeps) == 1:
            body, y = line_panel(ask, figure, sweeps[0], values[figure.key], y, left)
        else:
            body, y = grid_panel(ask, figure, sweeps, values[figure.key], y)
        parts += body
    return svg(CHART_WIDTH, y + 8, parts)


def heading(ask, sweeps, both, missing):
    """The chart's title, the settings not swept, where figures are missing, and with both options which
    line is which: its parts and where it ends."""
    a, currency = ask.args, ask.currency
    what = " and the ".join(WORDS[swept.dest] for swept in sweeps)
    swept = {swept.dest for swept in sweeps}
    settings = [("base_unit", f"base unit {money(a.base_unit, currency)}"),
                ("balance", f"balance {money(a.balance, currency)}"), ("goal", f"goal {money(a.goal, currency)}"),
                ("max_loss", f"loss limit {money(a.max_loss, currency)}"),
                ("max_bet", "no table limit" if a.max_bet is None else f"table limit {money(a.max_bet, currency)}")]
    amounts = ", ".join(text for name, text in settings if name not in swept) + f", wait {a.wait} spins"
    if getattr(a, "bankroll", None) is not None:
        target = f", target {money(a.target)}" if a.target is not None else ""
        amounts += f", a bankroll of {money(a.bankroll)} over at most {a.sessions} sessions{target}"
    elif a.sessions:
        amounts += f", {a.sessions} independent sessions"
    lines = [(fit_lines(f"Velmar Trune, {a.option}: the exact odds over the {what}", 14, CHART_WIDTH, bold=True),
              14, ' font-weight="bold"'),
             (fit_lines(amounts, 13, CHART_WIDTH), 13, "")]
    if len(sweeps) == 2:
        lines.append((fit_lines(f"across: {WORDS[sweeps[0].dest]}; down: {WORDS[sweeps[1].dest]} ({currency})",
                                13, CHART_WIDTH), 13, ""))
    if missing:
        gap = "no point (the line breaks)" if len(sweeps) == 1 else "a grey cell"
        lines.append((fit_lines(f"{gap} where the first round cannot be placed or the exact odds are not worked "
                                f"out", 13, CHART_WIDTH), 13, ""))
    parts, y = [], 6
    for texts, size, weight in lines:
        for text in texts:
            y += size + LINE_GAP
            parts.append(f'<text x="{MARGIN}" y="{y}" font-size="{size}"{weight}>{escape(text)}</text>')
    if both and len(sweeps) == 1:
        y += 13 + LINE_GAP
        x = MARGIN
        for option, (colour, dashes) in LINES.items():
            parts.append(f'<line class="legend" x1="{x}" y1="{y - 4}" x2="{x + 28}" y2="{y - 4}" stroke="{colour}" '
                         f'stroke-width="2"{dashes}/>')
            label = f"option {option}"
            parts.append(f'<text x="{x + 34}" y="{y}">{label}</text>')
            x += 34 + text_width(label, 13) + 24
    return parts, y + 4


def figure_title(figure, n, y):
    text = f"{figure.label.format(n=n)} ({figure.better} is better)"
    return f'<text x="{MARGIN}" y="{y}" font-size="14" font-weight="bold">{escape(text)}</text>'


def every(count, room, widest):
    """The step between labelled values: every one where `widest` fits the `room` each value has."""
    return max(1, math.ceil((widest + 8) / room)) if room > 0 else count


def y_labels(ask, figure, values):
    """The figures a panel of lines labels on its axis: (value, text) of the highest, the middle and the lowest
    (one where all are equal)."""
    found = [v for series in values.values() for v in series if v is not None]
    if not found:
        return {}
    low, high = min(found), max(found)
    return {value: figure.text(value, ask.currency) for value in {high, (high + low) / 2, low}}


def line_panel(ask, figure, swept, values, top, left):
    """A figure against one setting's values: a line per option, the plot from `left`; its parts and where it
    ends."""
    currency, count = ask.currency, len(swept.values)
    found = [v for series in values.values() for v in series if v is not None]
    y = top + 14 + 2 * LINE_GAP
    parts = [figure_title(figure, ask.args.sessions, y)]
    if not found:
        y += 13 + LINE_GAP
        parts.append(f'<text x="{MARGIN}" y="{y}">no figure for any value</text>')
        return parts, y + 8
    low, high = min(found), max(found)
    right = CHART_WIDTH - MARGIN - 8
    plot_top, room = y + 16, (right - left) / count
    base = plot_top + PLOT_HEIGHT

    def x_of(i):
        return left + (i + 0.5) * room

    def y_of(value):
        if high == low:
            return plot_top + PLOT_HEIGHT / 2
        return base - 8 - (value - low) / (high - low) * (PLOT_HEIGHT - 16)

    parts += [f'<line x1="{left}" y1="{plot_top}" x2="{left}" y2="{base}" stroke="#444"/>',
              f'<line x1="{left}" y1="{base}" x2="{right}" y2="{base}" stroke="#444"/>']
    for value, text in y_labels(ask, figure, values).items():
        parts.append(f'<text x="{left - 6}" y="{y_of(value) + 4:.1f}" text-anchor="end">{escape(text)}</text>')
        parts.append(f'<line class="grid" x1="{left}" y1="{y_of(value):.1f}" x2="{right}" y2="{y_of(value):.1f}" '
                     f'stroke="#e4e4e4"/>')
    for option, series in values.items():
        colour, dashes = LINES[option] if len(values) > 1 else LINES[1]
        run = []
        for i, value in enumerate([*series, None]):
            if value is not None:
                run.append((x_of(i), y_of(value)))
                parts.append(f'<circle cx="{x_of(i):.1f}" cy="{y_of(value):.1f}" r="3" fill="{colour}"/>')
                continue
            if len(run) > 1:
                points = " ".join(f"{x:.1f},{y:.1f}" for x, y in run)
                parts.append(f'<polyline class="series" data-option="{option}" data-figure="{figure.key}" '
                             f'points="{points}" fill="none" stroke="{colour}" stroke-width="2"{dashes}/>')
            run = []
    texts = [value_text(v) for v in swept.values]
    step = every(count, room, max(text_width(text, SMALL) for text in texts))
    for i in range(0, count, step):
        half = text_width(texts[i], SMALL) / 2
        x = min(max(x_of(i), MARGIN + half), CHART_WIDTH - MARGIN - half)
        parts.append(f'<text x="{x:.1f}" y="{base + 16}" font-size="{SMALL}" text-anchor="middle">'
                     f'{escape(texts[i])}</text>')
    parts.append(f'<text x="{(left + right) / 2:.1f}" y="{base + 34}" text-anchor="middle">'
                 f'{escape(WORDS[swept.dest])} ({escape(currency)})</text>')
    return parts, base + 40


def shade(t):
    """The fill of a cell whose figure lies `t` of the way from the worst to the best (0 to 1)."""
    return "#" + "".join(f"{round(a + (b - a) * t):02x}" for a, b in zip(LIGHT, DARK))


def grid_panel(ask, figure, sweeps, values, top):
    """A figure over two settings' values: a shaded grid per option, side by side, on one scale; its parts
    and where it ends."""
    across, down = sweeps
    currency, options = ask.currency, list(values)
    found = [v for series in values.values() for v in series if v is not None]
    low, high = (min(found), max(found)) if found else (0, 0)

    def better(value):      # 0 at the worst figure of the grid, 1 at the best
        t = 0.5 if high == low else (value - low) / (high - low)
        return t if figure.higher_is_better else 1 - t

    y = top + 14 + 2 * LINE_GAP
    parts = [figure_title(figure, ask.args.sessions, y)]
    gap = 16
    block = (CHART_WIDTH - 2 * MARGIN - gap * (len(options) - 1)) / len(options)
    down_texts = [value_text(v) for v in down.values]
    across_texts = [value_text(v) for v in across.values]
    label_width = max(text_width(text, SMALL) for text in down_texts) + 6
    cell_width = (block - label_width) / len(across.values)
    grid_top = y + 10 + (13 + LINE_GAP if len(options) > 1 else 0)
    # each cell's figure written in it where every one fits: a grid with some cells unlabelled would read as
    # figures missing
    labelled = all(text_width(figure.text(v), SMALL) + 4 <= cell_width for v in found)
    bottom = grid_top + CELL_HEIGHT * len(down.values)
    for k, option in enumerate(options):
        x0 = MARGIN + k * (block + gap)
        grid_left = x0 + label_width
        if len(options) > 1:
            parts.append(f'<text x="{x0}" y="{grid_top - 6}">option {option}</text>')
        for j, text in enumerate(down_texts):
            parts.append(f'<text x="{grid_left - 6:.1f}" y="{grid_top + CELL_HEIGHT * j + 14}" font-size="{SMALL}" '
                         f'text-anchor="end">{escape(text)}</text>')
        for index, value in enumerate(values[option]):
            i, j = divmod(index, len(down.values))
            x, cell_y = grid_left + i * cell_width, grid_top + j * CELL_HEIGHT
            fill = NO_FIGURE if value is None else shade(better(value))
            parts.append(f'<rect class="cell" data-option="{option}" data-figure="{figure.key}" '
                         f'data-value="{"" if value is None else repr(value)}" x="{x:.2f}" y="{cell_y}" '
                         f'width="{cell_width:.2f}" height="{CELL_HEIGHT}" fill="{fill}" stroke="white"/>')
            if value is not None and labelled:
                ink = "white" if better(value) > 0.5 else "black"
                parts.append(f'<text x="{x + cell_width / 2:.2f}" y="{cell_y + 14}" font-size="{SMALL}" '
                             f'text-anchor="middle" fill="{ink}">{escape(figure.text(value))}</text>')
        step = every(len(across_texts), cell_width, max(text_width(text, SMALL) for text in across_texts))
        for i in range(0, len(across_texts), step):
            half = text_width(across_texts[i], SMALL) / 2
            x = min(max(grid_left + (i + 0.5) * cell_width, x0 + half), x0 + block - half)
            parts.append(f'<text x="{x:.2f}" y="{bottom + 14}" font-size="{SMALL}" text-anchor="middle">'
                         f'{escape(across_texts[i])}</text>')
    y = bottom + 18 + 13 + LINE_GAP
    if found:
        worst, best = (low, high) if figure.higher_is_better else (high, low)
        for s in range(5):
            parts.append(f'<rect x="{MARGIN + 18 * s}" y="{y - 11}" width="18" height="14" fill="{shade(s / 4)}"/>')
        legend = f"darker is better: from {figure.text(worst, currency)} to {figure.text(best, currency)}"
        parts.append(f'<text x="{MARGIN + 18 * 5 + 8}" y="{y}">{escape(legend)}</text>')
    return parts, y + 6

