"""The host's exact-odds command, over Velmar_Trune_Odds.

    dev/run odds [amounts] [--option 1|2|both] [--max-bet AMOUNT|none] [--wait SPINS] [--sessions N]
                 [--chart FILE] [--json]
        the probability of each ending, the expected loss per session and its
        expected rounds, spins and table time; with --sessions, the total
        result of N independent sessions (where it does not fit, the one
        session's answer stands and the most sessions that fit are named);
        --chart FILE draws the endings as SVG there (nothing is written
        without it), with --sessions also both distributions; with
        --option both, the two options' figures side by side and which is
        ahead on each, and each option's chart one below the other

Part of the simulated host: the command `odds` (offline_commands.py) hands
its question here, part by part (odds_figures.py; its sweeps go to
sweep_report.py); results go to `out`. The chart's labels are placed by an
estimate of their width (CHAR_WIDTH) that no sans-serif font exceeds on
average over a line, so none reaches over another label, a line or a bar.
"""

import textwrap
from xml.sax.saxutils import escape

from drawdown_figures import drawdown_panel
from file_writes import write_output
from formats import money, percent
from messages import PROG, Failure
from odds_figures import ahead, fields_of, figures_of, parts_of, sessions_note
from strategy_terms import ENDINGS

ENDING_COLOURS = {"p_goal": "#2e7d32", "p_loss_limit": "#c62828", "p_progression_end": "#6a1b9a",
                  "p_table_limit": "#ef6c00"}


# ------------------------------------------------------------------- odds

def run_odds(ask):
    """Prints the odds of `ask` (answers.Answers, one option; with args.sessions, of N sessions too), part by
    part (odds_figures.PARTS); draws their chart into args.chart when one is asked for, and gives its path.
    Where the N sessions' total is refused, the one session's answer stands and the refusal says how many
    sessions fit."""
    args, out = ask.args, ask.out
    solved, fields = {}, {}
    for part in parts_of(args):
        fields.update(part.work(ask, solved))
        if fields["cost_refused"]:
            raise Failure(f"{fields['cost_refused']}, or ask '{PROG} probability' for an estimate")
        if not args.json:
            part.tell(ask, fields, solved)
            out.flush()
    if args.chart is not None:
        parts, height = odds_chart(ask, solved)
        write_output(args.chart, svg(CHART_WIDTH, height, parts))
    if args.json:
        ask.json("odds", inputs=ask.inputs(), source="exact", **fields)
    return args.chart


def run_both(ask):
    """The two options side by side (`odds --option both`): each side's figures as `odds --option N` gives
    them, and which option is ahead on each; a side the exact odds refuse says why. Its chart is each
    option's chart, one below the other."""
    args, out = ask.args, ask.out
    sides = ask.sides()
    solved = {side.option: {} for side in sides}
    fields = {side.option: fields_of(side, solved[side.option]) for side in sides}
    if all(side["cost_refused"] for side in fields.values()):
        raise Failure("neither option is worked out: "
                      + "; ".join(f"option {n}: {side['cost_refused']}" for n, side in fields.items())
                      + f", or ask '{PROG} probability' for an estimate")
    figures = figures_of(args)
    leads = ahead(figures, fields)
    if args.chart is not None:
        parts, y = [], 0
        for side in sides:
            if solved[side.option]:
                drawn, height = odds_chart(side, solved[side.option], top=y)
                parts, y = parts + drawn, y + height
        write_output(args.chart, svg(CHART_WIDTH, y, parts))
    if args.json:
        ask.json("odds", inputs=ask.inputs(), source="exact", options={str(n): side for n, side in fields.items()},
                 ahead=leads)
        return args.chart
    print(ask.header(f"exact odds, base unit {ask.money(args.base_unit)}"), file=out)
    print_side_by_side(ask, figures, fields, leads)
    return args.chart


def print_side_by_side(ask, figures, fields, leads):
    """A line per figure: its label, each option's figure, and which option is ahead (the better direction)."""
    out, n = ask.out, ask.args.sessions
    labels = [figure.label.format(n=n) for figure in figures]
    width = max(map(len, labels))
    print(f"  {'':<{width}}  {'option 1':>16}  {'option 2':>16}  ahead (the better)", file=out)
    for figure, label in zip(figures, labels):
        shown = [figure.text(side[figure.key], ask.currency) or "-" for side in fields.values()]
        lead = leads[figure.key]
        if lead is not None:
            verdict = f"option {lead} ({figure.better})"
        elif any(side[figure.key] is None or side["cannot_play"] for side in fields.values()):
            verdict = ""
        else:
            verdict = "even"
        print(f"  {label:<{width}}  {shown[0]:>16}  {shown[1]:>16}  {verdict}".rstrip(), file=out)
    for number, side in fields.items():
        if side["cannot_play"]:
            print(f"  option {number}: no round can be placed with this base unit: {side['cannot_play']}", file=out)
        if side["cost_refused"]:
            print(f"  option {number}: not worked out: {side['cost_refused']}", file=out)
        elif side.get("sessions_refused"):
            print(f"  option {number}, {n} independent sessions: not worked out: {side['sessions_refused']}",
                  file=out)
    print(f"  {AHEAD}", file=out)
    ask.print_assumption()
    if n:
        print(f"  ({sessions_note(ask.args)})", file=out)


AHEAD = ("ahead: the option whose figure is better in the direction shown; even: the same within a billionth; "
         "none where an option cannot play or is not worked out")


def odds_chart(ask, solved, top=0):
    """The chart of one option's answer from what the exact odds gave (`solved`), from `top` down: its parts
    and its height."""
    args = ask.args
    answer = solved["odds"]
    many = solved.get("sessions")
    one = ask.module.distribution(args.base_unit, *ask.amounts()) if many else None
    parts, height = sessions_chart(chart_heading(args, answer, ask.cost_of(answer)), args, answer, one, many, top)
    if "bankroll" in solved:
        import bankroll_chart  # it draws with this module's helpers

        drawn, more = bankroll_chart.panel(ask, solved["bankroll"], top + height, CHART_WIDTH)
        parts, height = parts + drawn, height + more
    if "drawdown" in solved:
        more, below = drawdown_panel(args, solved["drawdown"], top + height, panel_svg)
        parts, height = parts + more, height + below
    return parts, height


CHART_WIDTH = 720
MARGIN = 12             # the canvas's margin, left and right
CHAR_WIDTH = 0.62       # a sans-serif character's width at most, on average over a line, in font sizes
BOLD_WIDTH = 0.66       # the same in bold
LINE_GAP = 6            # between two lines of text, besides the font size


def text_width(text, font_size, bold=False):
    """The width `text` takes at most at `font_size`, in pixels."""
    return len(text) * font_size * (BOLD_WIDTH if bold else CHAR_WIDTH)


def fit_lines(text, font_size, width, bold=False):
    """`text` broken into lines that fit `width` pixels at `font_size` (within the margins)."""
    return textwrap.wrap(text, max(20, int((width - 2 * MARGIN) / (font_size * (BOLD_WIDTH if bold else CHAR_WIDTH)))))


def chart_heading(args, answer, cost):
    """The chart's title, then the amounts, then what a session costs: each a list of lines that fit."""
    currency = getattr(args, "currency", None)
    limit = "no table limit" if args.max_bet is None else f"table limit {money(args.max_bet, currency)}"
    amounts = (f"base unit {money(args.base_unit, currency)}, balance {money(args.balance, currency)}, "
               f"goal {money(args.goal, currency)}, loss limit {money(args.max_loss, currency)}, {limit}")
    rounds = f"{answer['expected_rounds']:.1f} rounds"
    spins = cost.get("expected_spins")
    length = rounds if spins is None else f"{rounds}, {spins:.1f} spins at a wait of {args.wait}"
    cost = (f"expected loss per session {money(cost['expected_loss'], currency)} (final balance "
            f"{money(answer['expected_final_balance'], currency)} on average), {length} on average")
    return [(fit_lines(f"Velmar Trune, {args.option}: how a session ends", 14, CHART_WIDTH, bold=True), 14, "title"),
            (fit_lines(amounts, 13, CHART_WIDTH), 13, "amounts"),
            (fit_lines(cost, 13, CHART_WIDTH), 13, "expected-loss")]


def svg(width, height, parts):
    return "\n".join([f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                      f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="13">',
                      f'<rect width="{width}" height="{height}" fill="white"/>', *parts, "</svg>"]) + "\n"


def ending_bars(heading, answer, width=CHART_WIDTH, top=0):
    """The heading and a bar per ending, its length the ending's probability, from `top` down; and where
    they end."""
    row = 34
    left = MARGIN + max(text_width(label, 13) for _, label in ENDINGS) + 8
    bar_width = width - left - MARGIN - text_width("100.00%", 13) - 8
    out, y = [], top + 6
    for lines, size, kind in heading:
        for line in lines:
            y += size + LINE_GAP
            weight = ' font-weight="bold"' if kind == "title" else ""
            out.append(f'<text class="{kind}" x="{MARGIN}" y="{y}" font-size="{size}"{weight}>{escape(line)}</text>')
    top = y + 14
    for i, (key, label) in enumerate(ENDINGS):
        y = top + i * row
        p = answer[key]
        out.append(f'<text x="{MARGIN}" y="{y + 16}">{escape(label)}</text>')
        out.append(f'<rect x="{left:.0f}" y="{y}" width="{bar_width:.0f}" height="22" fill="#eeeeee"/>')
        out.append(f'<rect class="ending" data-ending="{key}" x="{left:.0f}" y="{y}" '
                   f'width="{p * round(bar_width):.2f}" height="22" fill="{ENDING_COLOURS[key]}"/>')
        out.append(f'<text x="{left + round(bar_width) + 8:.0f}" y="{y + 16}">{percent(p)}</text>')
    return out, top + 16 + row * len(ENDINGS)


def chart_svg(heading, answer):
    parts, height = ending_bars(heading, answer)
    return svg(CHART_WIDTH, height, parts)


# ------------------------------------------------------- the --chart file

def bars_of(points, most=160):
    """(low, high, chance) bars: one per amount when there are few, else
    `most` equal bins over the range (the chance summed in each)."""
    if len(points) <= most:
        return [(x, x, p) for x, p in points]
    low, high = points[0][0], points[-1][0]
    width = (high - low) / most
    sums = [0.0] * most
    for x, p in points:
        sums[min(int((x - low) / width), most - 1)] += p
    return [(low + i * width, low + (i + 1) * width, p) for i, p in enumerate(sums)]


def money_text(x):
    return f"{x:,.2f}".rstrip("0").rstrip(".") if isinstance(x, float) else f"{x:,}"


def mark_labels(marks, x_of, width):
    """Each mark's label for above the plot: beside the x of its line (left of it where the right has no
    room), in the first row where it keeps clear of the labels placed before. [(left, row, text, colour)]
    and the number of rows."""
    labels, taken = [], []          # taken: (row, left, right)
    for value, label, colour in marks:
        text = f"{label} {money_text(value)}"
        w = text_width(text, 13)
        x = x_of(value)
        left = x + 4 if x + 4 + w <= width - MARGIN else max(MARGIN, x - 4 - w)
        row = 0
        while any(r == row and left < right + 8 and other < left + w + 8 for r, other, right in taken):
            row += 1
        taken.append((row, left, left + w))
        labels.append((left, row, text, colour))
    return labels, 1 + max((row for row, _, _ in taken), default=-1)


def panel_svg(top, heading, points, marks, x_label, width=CHART_WIDTH, height=230):
    """A chance-by-amount panel: money on the x axis, chance on the y axis, with vertical marks
    (value, label, colour) whose labels sit above the plot, clear of one another, of the lines and of the bars;
    its parts and its height."""
    left, right, plot_height = 70, 30, height - 80
    plot_width = width - left - right
    bars = bars_of(points)
    low = min([bars[0][0], *(m[0] for m in marks)])
    high = max([bars[-1][1], *(m[0] for m in marks)])
    span = (high - low) or 1.0
    tallest = max(p for _, _, p in bars) or 1.0

    def x_of(value):
        return left + (value - low) / span * plot_width

    out, y = [], top
    for line in fit_lines(heading, 14, width, bold=True):
        y += 14 + LINE_GAP
        out.append(f'<text x="{MARGIN}" y="{y}" font-size="14" font-weight="bold">{escape(line)}</text>')
    labels, rows = mark_labels(marks, x_of, width)
    label_top = y + 6
    plot_top = label_top + 16 * rows + 8
    base = plot_top + plot_height
    binned = any(a != b for a, b, _ in bars)
    out += [f'<line x1="{left}" y1="{base}" x2="{left + plot_width}" y2="{base}" stroke="#444"/>',
            f'<line x1="{left}" y1="{plot_top}" x2="{left}" y2="{base}" stroke="#444"/>']
    for a, b, p in bars:
        h = p / tallest * plot_height
        x, w = (x_of(a), max(x_of(b) - x_of(a), 1.0)) if binned else (x_of(a) - 1.5, 3.0)
        out.append(f'<rect class="chance" data-amount="{a}" data-chance="{p!r}" x="{x:.2f}" y="{base - h:.2f}" '
                   f'width="{w:.2f}" height="{h:.2f}" fill="#1565c0"/>')
    out.append(f'<text x="{left}" y="{base + 16}" text-anchor="start">{money_text(low)}</text>')
    out.append(f'<text x="{left + plot_width}" y="{base + 16}" text-anchor="end">{money_text(high)}</text>')
    out.append(f'<text x="{left - 6}" y="{plot_top + 10}" text-anchor="end">{tallest * 100:.2f} %</text>')
    out.append(f'<text x="{left - 6}" y="{base}" text-anchor="end">0 %</text>')
    out.append(f'<text x="{left + plot_width / 2}" y="{base + 34}" text-anchor="middle">{escape(x_label)}</text>')
    middle_y = plot_top + plot_height / 2
    out.append(f'<text x="14" y="{middle_y}" transform="rotate(-90 14 {middle_y})" text-anchor="middle">'
               f'chance{" per bar" if binned else ""}</text>')
    for (value, label, colour), (x, row, text, _) in zip(marks, labels):
        line_x = x_of(value)
        out.append(f'<line class="mark" data-mark="{escape(label)}" x1="{line_x:.2f}" y1="{plot_top}" '
                   f'x2="{line_x:.2f}" y2="{base}" stroke="{colour}" stroke-width="2" stroke-dasharray="6 3"/>')
        out.append(f'<text class="mark" x="{x:.2f}" y="{label_top + 12 + 16 * row}" fill="{colour}">'
                   f'{escape(text)}</text>')
    return out, base + 46 - top


def middle(points, share=0.999):
    """The points between the totals at (1 - share) / 2 and (1 + share) / 2
    of the cumulative chance: the far tails, too thin to see, left out."""
    tail, cumulative, kept = (1 - share) / 2, 0.0, []
    for x, p in points:
        cumulative += p
        if cumulative >= tail and cumulative - p <= 1 - tail:
            kept.append((x, p))
    return kept


def sessions_chart(heading, args, answer, one, many, top=0):
    """The endings' bars from `top` down; with the sessions, below them the chance of each final balance of
    one session and of each total result of N. Its parts and its height."""
    width = CHART_WIDTH
    parts, y = ending_bars(heading, answer, width, top)
    if many is None:
        return parts, y - top
    start = round(args.balance, 2)
    for heading, points, marks, label in [
        ("one session: the chance of each final balance", one,
         [(start, "start", "#2e7d32"), (answer["expected_final_balance"], "expected", "#c62828")], "final balance"),
        (f"{args.sessions} independent sessions: the chance of each total (the middle 99.9 %)",
         middle(many["totals"]),
         [(0, "start", "#2e7d32"), (many["expected_result"], "expected", "#c62828")],
         "total won (+) or lost (-) over all sessions"),
    ]:
        body, height = panel_svg(y, heading, points, marks, label, width)
        parts += body
        y += height
    return parts, y - top
