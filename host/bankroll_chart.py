"""The bankroll's panel of the odds chart (`odds --bankroll B --sessions N --chart FILE`): the chance of having
run out of the bankroll by each session, a step up at each session, from session 1 to N, with the chance at
the end written beside the line's last point. Labels are placed by the odds chart's estimate of their width
(odds_report.text_width), clear of the line and of one another."""

from xml.sax.saxutils import escape

from bankroll_figures import heading
from formats import percent
from odds_report import LINE_GAP, MARGIN, fit_lines, text_width

LINE = "#c62828"
PLOT_HEIGHT = 150


def panel(ask, answer, top, width):
    """The panel from `top` down, from the bankroll's answer of the exact odds: its parts and its height."""
    chances = answer["p_ruin_by_session"]
    n = len(chances)
    highest = max(chances[-1], 1e-12)
    scale = nice_top(highest)
    last = percent(chances[-1])
    left, right = MARGIN + 8 + text_width(percent(scale), 13), MARGIN + 8 + text_width(last, 13)
    plot_width = width - left - right
    out, y = [], top
    title = f"{heading(ask)}: the chance of having run out of the bankroll by each session"
    for line in fit_lines(title, 14, width, bold=True):
        y += 14 + LINE_GAP
        out.append(f'<text x="{MARGIN}" y="{y}" font-size="14" font-weight="bold">{escape(line)}</text>')
    plot_top = y + 16
    base = plot_top + PLOT_HEIGHT

    def x_of(session):      # the step of session k spans k - 1 .. k
        return left + session / n * plot_width

    def y_of(chance):
        return base - chance / scale * PLOT_HEIGHT

    points = [(x_of(0), y_of(0.0))]
    for k, chance in enumerate(chances, start=1):
        points += [(x_of(k - 1), y_of(chance)), (x_of(k), y_of(chance))]
    path = " ".join(f"{x:.2f},{y:.2f}" for x, y in points)
    out += [f'<line x1="{left}" y1="{base}" x2="{left + plot_width}" y2="{base}" stroke="#444"/>',
            f'<line x1="{left}" y1="{plot_top}" x2="{left}" y2="{base}" stroke="#444"/>',
            f'<line x1="{left}" y1="{plot_top}" x2="{left + plot_width}" y2="{plot_top}" stroke="#ddd"/>',
            f'<polyline class="ruin" points="{path}" fill="none" stroke="{LINE}" stroke-width="2"/>',
            f'<text x="{left - 6}" y="{plot_top + 5}" text-anchor="end">{percent(scale)}</text>',
            f'<text x="{left - 6}" y="{base}" text-anchor="end">{percent(0.0)}</text>',
            f'<text x="{x_of(n) + 6:.2f}" y="{y_of(chances[-1]) + 5:.2f}" fill="{LINE}">{last}</text>',
            f'<text x="{left}" y="{base + 16}" text-anchor="start">0</text>',
            f'<text x="{left + plot_width}" y="{base + 16}" text-anchor="end">{n}</text>',
            f'<text x="{left + plot_width / 2}" y="{base + 34}" text-anchor="middle">sessions played</text>']
    return out, base + 46 - top


def nice_top(chance):
    """The axis's top: the least of 1, 2 or 5 times a power of ten at or above `chance` (100 % at most)."""
    return min(c for c in (m * 10.0 ** e for e in range(-12, 1) for m in (1, 2, 5)) if chance <= c <= 1)
