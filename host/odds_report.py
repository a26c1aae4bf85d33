"""The host's exact-odds command, over Velmar_Trune_Odds.

    dev/run odds [amounts] [--option N] [--max-bet AMOUNT|none] [--sessions N] [--chart FILE] [--json]
        the probability of each ending, the expected loss per session and the
        expected spins; with --sessions, the total result of N independent
        sessions; --chart FILE draws the endings as SVG there (nothing is
        written without it), with --sessions also both distributions

Part of the simulated host: the command `odds` (offline_commands.py) hands
its question and the odds function here; results go to `out`.
"""

import textwrap
from xml.sax.saxutils import escape

from file_writes import write_output
from formats import money, percent
from strategy_terms import ENDINGS

ENDING_COLOURS = {"p_goal": "#2e7d32", "p_loss_limit": "#c62828", "p_progression_end": "#6a1b9a",
                  "p_table_limit": "#ef6c00"}


# ------------------------------------------------------------------- odds

SESSION_KEYS = ("p_behind", "expected_result", "p5", "p50", "p95")
INDEPENDENT = ("independent sessions: each starts again from the same balance with the same settings, every spin "
               "is a fresh draw of the wheel, and nothing carries over from one session to the next (winnings are "
               "not added to the stakes, play does not stop after a good or a bad run)")


def run_odds(ask, odds, module=None):
    """Prints the odds of `ask` (answers.Answers; with args.sessions, of N sessions too, from `module`);
    draws their chart into args.chart when one is asked for, and gives its path."""
    args, out = ask.args, ask.out
    amounts = (args.base_unit, args.balance, args.goal, args.max_loss, ask.option, args.max_bet)
    answer = odds(*amounts)
    many = module.sessions(args.sessions, *amounts) if args.sessions else None
    cost = ask.cost_of(answer)
    if args.chart is not None:
        one = module.distribution(*amounts) if many else None
        write_output(args.chart, sessions_chart_svg(chart_heading(args, answer, cost), args, answer, one, many))
    if args.json:
        fields = {**answer, "expected_loss": cost["expected_loss"], "house_share": cost["house_share"]}
        if many:
            fields = {**fields, "sessions": args.sessions, **{key: many[key] for key in SESSION_KEYS}}
        ask.json("odds", inputs=ask.inputs(), source="exact", **fields)
        return args.chart
    print(ask.header(f"exact odds, base unit {ask.money(args.base_unit)}"), file=out)
    ask.print_cost(cost, None)
    if many:
        print_sessions(ask, many)
    return args.chart


def print_sessions(ask, many):
    n, out = ask.args.sessions, ask.out
    print(f"{n} {INDEPENDENT}", file=out)
    print(f"  chance of being behind after {n}: {percent(many['p_behind'])}", file=out)
    print(f"  expected result of {n}: {money(many['expected_result'], ask.currency, sign=True)}", file=out)
    points = ", ".join(money(many[key], ask.currency, sign=True) for key in ("p5", "p50", "p95"))
    print(f"  total result at 5%, 50%, 95%: {points} (the smallest totals whose cumulative chance reaches each)",
          file=out)


CHART_WIDTH = 720
CHAR_WIDTH = 0.62       # a sans-serif character's width at most, on average over a line, in font sizes


def fit_lines(text, font_size, width):
    """`text` broken into lines that fit `width` pixels at `font_size` (12 px margins)."""
    return textwrap.wrap(text, max(20, int((width - 24) / (font_size * CHAR_WIDTH))))


def chart_heading(args, answer, cost):
    """The chart's title, then the amounts, then what a session costs: each a list of lines that fit."""
    currency = getattr(args, "currency", None)
    limit = "none" if args.max_bet is None else money(args.max_bet, currency)
    amounts = (f"base unit {money(args.base_unit, currency)}, balance {money(args.balance, currency)}, "
               f"goal {money(args.goal, currency)}, loss limit {money(args.max_loss, currency)}, "
               f"table limit {limit}")
    cost = (f"expected loss per session {money(cost["expected_loss"], currency)} (final balance "
            f"{money(answer['expected_final_balance'], currency)} on average), "
            f"{answer['expected_spins']:.1f} spins on average")
    return [(fit_lines(f"Velmar Trune, {args.option}: how a session ends", 14, CHART_WIDTH), 14, "title"),
            (fit_lines(amounts, 13, CHART_WIDTH), 13, "amounts"),
            (fit_lines(cost, 13, CHART_WIDTH), 13, "expected-loss")]


def svg(width, height, parts):
    return "\n".join([f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                      f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="13">',
                      f'<rect width="{width}" height="{height}" fill="white"/>', *parts, "</svg>"]) + "\n"


def ending_bars(heading, answer):
    """The heading and a bar per ending, its length the ending's probability; and their height."""
    left, bar_width, row = 130, 330, 34
    out, y = [], 6
    for lines, size, kind in heading:
        for line in lines:
            y += size + 6
            weight = ' font-weight="bold"' if kind == "title" else ""
            out.append(f'<text class="{kind}" x="12" y="{y}" font-size="{size}"{weight}>{escape(line)}</text>')
    top = y + 14
    for i, (key, label) in enumerate(ENDINGS):
        y = top + i * row
        p = answer[key]
        out.append(f'<text x="12" y="{y + 16}">{escape(label)}</text>')
        out.append(f'<rect x="{left}" y="{y}" width="{bar_width}" height="22" fill="#eeeeee"/>')
        out.append(f'<rect class="ending" data-ending="{key}" x="{left}" y="{y}" width="{p * bar_width:.2f}" '
                   f'height="22" fill="{ENDING_COLOURS[key]}"/>')
        out.append(f'<text x="{left + bar_width + 8}" y="{y + 16}">{percent(p)}</text>')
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


def panel_svg(top, heading, points, marks, x_label, width=720, height=230):
    """A chance-by-amount panel: money on the x axis, chance on the y axis,
    with vertical marks (value, label, colour)."""
    left, right, plot_height = 70, 30, height - 80
    plot_width = width - left - right
    bars = bars_of(points)
    low = min([bars[0][0], *(m[0] for m in marks)])
    high = max([bars[-1][1], *(m[0] for m in marks)])
    span = (high - low) or 1.0
    tallest = max(p for _, _, p in bars) or 1.0
    base = top + 30 + plot_height

    def x_of(value):
        return left + (value - low) / span * plot_width

    binned = any(a != b for a, b, _ in bars)
    out = [f'<text x="12" y="{top + 18}" font-size="14" font-weight="bold">{escape(heading)}</text>',
           f'<line x1="{left}" y1="{base}" x2="{left + plot_width}" y2="{base}" stroke="#444"/>',
           f'<line x1="{left}" y1="{top + 30}" x2="{left}" y2="{base}" stroke="#444"/>']
    for a, b, p in bars:
        h = p / tallest * plot_height
        x, w = (x_of(a), max(x_of(b) - x_of(a), 1.0)) if binned else (x_of(a) - 1.5, 3.0)
        out.append(f'<rect class="chance" data-amount="{a}" data-chance="{p!r}" x="{x:.2f}" y="{base - h:.2f}" '
                   f'width="{w:.2f}" height="{h:.2f}" fill="#1565c0"/>')
    for value in (low, high):
        out.append(f'<text x="{x_of(value):.1f}" y="{base + 16}" text-anchor="middle">{money_text(value)}</text>')
    out.append(f'<text x="{left - 6}" y="{top + 40}" text-anchor="end">{tallest * 100:.2f} %</text>')
    out.append(f'<text x="{left - 6}" y="{base}" text-anchor="end">0 %</text>')
    out.append(f'<text x="{left + plot_width / 2}" y="{base + 34}" text-anchor="middle">{escape(x_label)}</text>')
    out.append(f'<text x="14" y="{top + 30 + plot_height / 2}" transform="rotate(-90 14 '
               f'{top + 30 + plot_height / 2})" text-anchor="middle">chance{" per bar" if binned else ""}</text>')
    for i, (value, label, colour) in enumerate(marks):
        x = x_of(value)
        out.append(f'<line class="mark" data-mark="{escape(label)}" x1="{x:.2f}" y1="{top + 30}" x2="{x:.2f}" '
                   f'y2="{base}" stroke="{colour}" stroke-width="2" stroke-dasharray="6 3"/>')
        out.append(f'<text x="{x + 4:.2f}" y="{top + 44 + 14 * i}" fill="{colour}">'
                   f'{escape(label)} {money_text(value)}</text>')
    return out, height


def middle(points, share=0.999):
    """The points between the totals at (1 - share) / 2 and (1 + share) / 2
    of the cumulative chance: the far tails, too thin to see, left out."""
    tail, cumulative, kept = (1 - share) / 2, 0.0, []
    for x, p in points:
        cumulative += p
        if cumulative >= tail and cumulative - p <= 1 - tail:
            kept.append((x, p))
    return kept


def sessions_chart_svg(heading, args, answer, one, many):
    """The endings' bars; with the sessions, below them the chance of each
    final balance of one session and of each total result of N."""
    if many is None:
        return chart_svg(heading, answer)
    width = CHART_WIDTH
    parts, y = ending_bars(heading, answer)
    start = round(args.balance, 2)
    for heading, points, marks, label in [
        ("one session: the chance of each final balance", one,
         [(start, "start", "#2e7d32"), (answer["expected_final_balance"], "expected", "#c62828")], "final balance"),
        (f"{args.sessions} independent sessions: the chance of each total result (the middle 99.9 %)",
         middle(many["totals"]),
         [(0, "start", "#2e7d32"), (many["expected_result"], "expected", "#c62828")],
         "total won (+) or lost (-) over all sessions"),
    ]:
        body, height = panel_svg(y, heading, points, marks, label, width)
        parts += body
        y += height
    return svg(width, y, parts)
