"""The host's exact-odds command, over Velmar_Trune_Odds.

    dev/run odds [amounts] [--option N] [--max-bet AMOUNT|none] [--sessions N] [--chart FILE] [--json]
        the probability of each ending, the expected loss per session and the
        expected spins, with a bar chart (SVG) of the endings; with --sessions,
        the total result of N independent sessions; --chart FILE draws the
        chart there, with --sessions also both distributions

Part of the simulated host: the command line (velmar_host.py) registers the
commands and hands each runner the odds function; results go to `out`.
"""

import datetime
import errno
import os
import stat
from xml.sax.saxutils import escape

from answers import percent
from records import money

ENDINGS = [("p_goal", "goal reached", "#2e7d32"), ("p_loss_limit", "loss limit", "#c62828"),
           ("p_progression_end", "progression end", "#6a1b9a"), ("p_table_limit", "table limit", "#ef6c00")]


# ------------------------------------------------------------------- odds

SESSION_KEYS = ("p_behind", "expected_result", "p5", "p50", "p95")
INDEPENDENT = ("independent sessions: each starts again from the same balance with the same settings, every spin "
               "is a fresh draw of the wheel, and nothing carries over from one session to the next (winnings are "
               "not added to the stakes, play does not stop after a good or a bad run)")


def run_odds(ask, chart_folder, odds, module=None):
    """Prints the odds of `ask` (answers.Answers; with args.sessions, of N sessions too, from `module`);
    draws their chart into args.chart, else saves it in `chart_folder` (None: no chart), and gives the
    chart's path."""
    args, out = ask.args, ask.out
    amounts = (args.base_unit, args.balance, args.goal, args.max_loss, ask.option, args.max_bet)
    answer = odds(*amounts)
    many = module.sessions(args.sessions, *amounts) if args.sessions else None
    if args.chart is not None:
        one = module.distribution(*amounts) if many else None
        write_chart(args.chart, sessions_chart_svg(chart_title(args), args, answer, one, many))
    cost = ask.cost_of(answer)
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
    if args.chart is not None:
        return args.chart
    return None if chart_folder is None else save_chart(chart_folder, args, answer)


def print_sessions(ask, many):
    n, out = ask.args.sessions, ask.out
    print(f"{n} {INDEPENDENT}", file=out)
    print(f"  chance of being behind after {n}: {percent(many['p_behind'])}", file=out)
    print(f"  expected result of {n}: {money(many['expected_result'], ask.currency, sign=True)}", file=out)
    points = ", ".join(money(many[key], ask.currency, sign=True) for key in ("p5", "p50", "p95"))
    print(f"  total result at 5%, 50%, 95%: {points} (the smallest totals whose cumulative chance reaches each)",
          file=out)


def chart_title(args):
    return (f"Velmar Trune, {args.option}: base unit {args.base_unit}, balance {args.balance}, "
            f"goal {args.goal}, loss limit {args.max_loss}")


def svg(width, height, parts):
    return "\n".join([f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                      f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="13">',
                      f'<rect width="{width}" height="{height}" fill="white"/>', *parts, "</svg>"]) + "\n"


def ending_bars(title, answer):
    """The title and a bar per ending, its length the ending's probability; and their height."""
    left, bar_width, row = 130, 330, 34
    out = [f'<text x="12" y="24" font-size="14" font-weight="bold">{escape(title)}</text>']
    for i, (key, label, colour) in enumerate(ENDINGS):
        y = 44 + i * row
        p = answer[key]
        out.append(f'<text x="12" y="{y + 16}">{escape(label)}</text>')
        out.append(f'<rect x="{left}" y="{y}" width="{bar_width}" height="22" fill="#eeeeee"/>')
        out.append(f'<rect class="ending" data-ending="{key}" x="{left}" y="{y}" width="{p * bar_width:.2f}" '
                   f'height="22" fill="{colour}"/>')
        out.append(f'<text x="{left + bar_width + 8}" y="{y + 16}">{p * 100:.2f} %</text>')
    return out, 60 + row * len(ENDINGS)


def chart_svg(title, answer):
    parts, height = ending_bars(title, answer)
    return svg(560, height, parts)


def save_chart(folder, args, answer):
    folder.mkdir(parents=True, exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    path = folder / f"odds-{stamp}.svg"
    n = 1
    while path.exists():
        n += 1
        path = folder / f"odds-{stamp}-{n}.svg"
    path.write_text(chart_svg(chart_title(args), answer), encoding="utf-8")
    return path


# ------------------------------------------------------- the --chart file

def write_chart(path, text):
    """Writes the chart to the file the user named, never through a link:
    where the system cannot refuse to open one (O_NOFOLLOW), the file opened
    must be the one the path names before anything in it changes."""
    flags = os.O_WRONLY | os.O_CREAT | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)
    fd = os.open(path, flags, 0o644)
    with os.fdopen(fd, "wb") as handle:
        opened, named = os.fstat(fd), os.lstat(path)
        if stat.S_ISLNK(named.st_mode) or (opened.st_dev, opened.st_ino) != (named.st_dev, named.st_ino):
            raise OSError(errno.ELOOP, "not written: the chart's path is a link", str(path))
        handle.truncate(0)
        handle.write(text.encode("utf-8"))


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


def sessions_chart_svg(title, args, answer, one, many):
    """The endings' bars; with the sessions, below them the chance of each
    final balance of one session and of each total result of N."""
    if many is None:
        return chart_svg(title, answer)
    width = 720
    parts, y = ending_bars(title, answer)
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
