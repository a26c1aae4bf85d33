"""Simulated host: the live statistics window, with the balance curve and the current stake.

This module stands in for the real host's `Live_Graph` in development and tests.

With a display the window is a tkinter canvas redrawn at every `update_graph`
and served at every `keep_alive`; `run` keeps it open until it is closed (or
for `settings["linger"]` seconds). Whatever the display, `run` also renders
the same chart to an SVG file in the records' chart folder, so a session
without a screen still leaves its picture. Both drawings come from one
`chart` layout: titled axes (round; balance in the currency), the starting
balance, the goal and loss-limit levels (each the balance it stands for, with
its distance from the start), and once play is over the outcome, the table's
spin number under each round (rounds are the spins the strategy staked on)
and, where the loss limit stopped play, the stake that would have crossed it.

Settings a driver may change before the window is made:

    settings["mode"]       "auto" (window when a display answers, the default), "window" or "svg"
    settings["linger"]     seconds the finished window stays up; None: until closed
    settings["chart_dir"]  folder for the SVG files (default: the records' charts folder)
    settings["currency"]   the currency the balance is in
    settings["place"]      where the session plays, for the window's title ("Demo / Table 1")
    settings["levels"]     {"goal": balance, "loss limit": balance}: levels drawn and labelled
"""

import math
import os
from datetime import datetime
from pathlib import Path
from xml.sax.saxutils import escape

import formats
import records
from file_writes import make_folder, replace_file

DEFAULTS = {"mode": "auto", "linger": None, "chart_dir": None, "currency": None, "place": None, "levels": {}}
settings = dict(DEFAULTS)
last_graph = None      # the latest window made, for the driver to say where its chart went

WIDTH, HEIGHT = 760, 460
LEFT, RIGHT, TOP, BOTTOM = 96, 24, 76, 56
BACKGROUND = "#ffffff"
FRAME = "#444444"
GRID = "#e3e3e3"
CURVE = "#1f6fb4"
START_LINE = "#8a8a8a"
STAKE = "#c0392b"
LEVEL_COLOURS = {"goal": "#2e8b57", "loss limit": "#b8860b"}
TEXT = "#222222"
MUTED = "#777777"
MINUS = "\u2212"


def level_text(label, value, initial_balance, currency=None):
    """A level as the balance it stands for: "loss limit: balance 800.00 USD (−200.00)"."""
    unit = f" {currency}" if currency else ""
    change = formats.money(float(value) - float(initial_balance), sign=True).replace("-", MINUS, 1)
    return f"{label}: balance {formats.money(value)}{unit} ({change})"


def _ticks(low, high, count=5, whole=False):
    """Round values from `low` to `high`, about `count` of them (whole numbers only with `whole`)."""
    if high <= low:
        return [low]
    raw = (high - low) / count
    magnitude = 10 ** math.floor(math.log10(raw))
    step = next(m * magnitude for m in (1, 2, 2.5, 5, 10) if m * magnitude >= raw)
    if whole:
        step = max(1, math.ceil(step))
    first = math.ceil(low / step) * step
    ticks, value = [], first
    while value <= high + step * 1e-9:
        ticks.append(round(value, 10))
        value += step
    return ticks


def chart(name, xs, ys, stake, initial_balance, width=WIDTH, height=HEIGHT, currency=None, levels=None,
          outcome=None, spin_numbers=None, blocked_stake=None):
    """The drawing of one state of the session, in pixels, for any back-end.

    `spin_numbers[r]` is the table's spin at round r (0: the start), written
    under the round ticks; `blocked_stake` is the stake that play did not place
    because it would have crossed the loss limit, drawn from the last balance."""
    levels = {label: float(value) for label, value in (levels or {}).items()}
    raw_ys = list(ys) or [initial_balance]
    xs = [float(x) for x in xs] or [0.0]
    ys = [float(y) for y in raw_ys]
    stake_value = float(stake or 0)
    last_x, last_y = xs[-1], ys[-1]
    blocked = float(blocked_stake) if blocked_stake else 0.0
    low = min(min(ys), float(initial_balance), last_y - stake_value, last_y - blocked, *levels.values())
    high = max(max(ys), float(initial_balance), *levels.values())
    if high - low < 1e-9:
        low, high = low - 1, high + 1
    pad = (high - low) * 0.06
    low, high = low - pad, high + pad
    x_low, x_high = min(xs), max(max(xs), min(xs) + 1)
    left, right, top, bottom = LEFT, width - RIGHT, TOP, height - BOTTOM

    def px(x):
        return round(left + (x - x_low) / (x_high - x_low) * (right - left - 12), 1)

    def py(y):
        return round(bottom - (y - low) / (high - low) * (bottom - top), 1)

    curve = [(px(x), py(y)) for x, y in zip(xs, ys)]
    stake_bar = None
    if stake_value > 0:
        stake_bar = (px(last_x) - 4, py(last_y), px(last_x) + 4, py(last_y - stake_value))
    blocked_bar = None
    if blocked > 0:
        blocked_bar = (px(last_x) - 5, py(last_y), px(last_x) + 5, py(last_y - blocked),
                       f"next stake {formats.money(blocked_stake, currency)} would cross the loss limit")
    rounds = int(last_x)
    spins = list(spin_numbers or [])
    status = f"round {rounds}  \u00b7  balance {formats.money(raw_ys[-1], currency)}"
    if spins:
        status = f"round {rounds} (spin {spins[-1]} of the table)" + status[len(f"round {rounds}"):]
    if stake_value > 0:
        status += f"  \u00b7  stake {formats.money(stake, currency)}"
    return {
        "size": (width, height),
        "frame": (left, top, right, bottom),
        "title": f"{name}: balance by round",
        "status": status,
        "outcome": outcome,
        "x_title": "round (the table's spin beneath)" if spins else "round",
        "y_title": f"balance{' (' + currency + ')' if currency else ''}",
        "grid": [(py(v), formats.money(v)) for v in _ticks(low, high)],
        "x_ticks": [(px(v), str(int(v))) for v in _ticks(x_low, x_high, whole=True) if v <= max(xs)],
        "spin_ticks": [(px(v), f"spin {spins[int(v)]}") for v in _ticks(x_low, x_high, whole=True)
                       if v <= max(xs) and 0 < v < len(spins)],
        "start_line": (left, py(float(initial_balance)), right, py(float(initial_balance))),
        "levels": [(label, py(value), level_text(label, value, initial_balance, currency),
                    LEVEL_COLOURS.get(label, FRAME)) for label, value in levels.items()],
        "curve": curve,
        "stake_bar": stake_bar,
        "blocked_bar": blocked_bar,
    }


def render_svg(drawing):
    width, height = drawing["size"]
    left, top, right, bottom = drawing["frame"]
    middle_x, middle_y = (left + right) / 2, (top + bottom) / 2
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="{BACKGROUND}"/>']
    for y, label in drawing["grid"]:
        out.append(f'<line x1="{left}" y1="{y}" x2="{right}" y2="{y}" stroke="{GRID}"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4}" text-anchor="end" fill="{TEXT}">{escape(label)}</text>')
    for x, label in drawing["x_ticks"]:
        out.append(f'<text x="{x}" y="{bottom + 16}" text-anchor="middle" fill="{TEXT}">{escape(label)}</text>')
    for x, label in drawing["spin_ticks"]:
        out.append(f'<text class="spin" x="{x}" y="{bottom + 29}" text-anchor="middle" font-size="10" '
                   f'fill="{MUTED}">{escape(label)}</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{right - left}" height="{bottom - top}" fill="none" '
               f'stroke="{FRAME}"/>')
    out.append(f'<text class="x-title" x="{middle_x}" y="{height - 8}" text-anchor="middle" '
               f'fill="{TEXT}">{escape(drawing["x_title"])}</text>')
    out.append(f'<text class="y-title" x="0" y="0" transform="translate(20 {middle_y}) rotate(-90)" '
               f'text-anchor="middle" fill="{TEXT}">{escape(drawing["y_title"])}</text>')
    x1, y1, x2, y2 = drawing["start_line"]
    out.append(f'<line class="start" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="{START_LINE}" '
               f'stroke-dasharray="6 4"/>')
    for label, y, text, colour in drawing["levels"]:
        kind = label.replace(" ", "-")
        out.append(f'<line class="level {kind}" x1="{left}" y1="{y}" x2="{right}" y2="{y}" stroke="{colour}" '
                   f'stroke-width="1.5" stroke-dasharray="2 3"/>')
        out.append(f'<text class="level {kind}" x="{left + 6}" y="{y - 5}" text-anchor="start" '
                   f'fill="{colour}">{escape(text)}</text>')
    if drawing["stake_bar"]:
        x1, y1, x2, y2 = drawing["stake_bar"]
        out.append(f'<rect class="stake" x="{x1}" y="{min(y1, y2)}" width="{x2 - x1}" height="{abs(y2 - y1)}" '
                   f'fill="{STAKE}"/>')
    if drawing["blocked_bar"]:
        x1, y1, x2, y2, text = drawing["blocked_bar"]
        colour = LEVEL_COLOURS["loss limit"]
        out.append(f'<rect class="blocked-stake" x="{x1}" y="{min(y1, y2)}" width="{x2 - x1}" '
                   f'height="{abs(y2 - y1)}" fill="none" stroke="{colour}" stroke-width="2" stroke-dasharray="3 2"/>')
        out.append(f'<text class="blocked-stake" x="{x1 - 6}" y="{max(y1, y2) - 4}" text-anchor="end" '
                   f'fill="{colour}">{escape(text)}</text>')
    points = " ".join(f"{x},{y}" for x, y in drawing["curve"])
    out.append(f'<polyline class="balance" points="{points}" fill="none" stroke="{CURVE}" stroke-width="2"/>')
    x, y = drawing["curve"][-1]
    out.append(f'<circle class="last" cx="{x}" cy="{y}" r="3" fill="{CURVE}"/>')
    out.append(f'<text x="{left}" y="24" font-size="16" fill="{TEXT}">{escape(drawing["title"])}</text>')
    out.append(f'<text x="{left}" y="44" fill="{TEXT}">{escape(drawing["status"])}</text>')
    if drawing["outcome"]:
        out.append(f'<text class="outcome" x="{left}" y="64" font-weight="bold" '
                   f'fill="{TEXT}">{escape(drawing["outcome"])}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def _chart_dir():
    return Path(settings.get("chart_dir") or records.Config.from_env().charts)


class WindowClosed(Exception):
    """The user closed the statistics window while the session played: play stops."""

    def __init__(self):
        super().__init__("the statistics window was closed")


class LiveGraph:
    def __init__(self, title, name, icon, initial_balance):
        global last_graph
        self.title, self.name, self.icon, self.initial_balance = title, name, icon, initial_balance
        self.xs, self.ys, self.stake = [0], [initial_balance], 0
        self.outcome = None
        self.spin_numbers = None        # the host's: the table's spin at each round, once play is over
        self.blocked_stake = None       # the host's: the stake the loss limit kept off the table
        self.chart_path = None
        self.chart_error = None         # why the chart file could not be written, when it could not
        self._file_name = None
        self.root = self.canvas = None
        self.closed_in_play = False     # the user closed the window before the session's end
        self.finishing = False          # `run` has begun: closing the window is the normal end
        mode = str(settings.get("mode") or "auto").lower()
        if mode not in ("auto", "window", "svg"):
            raise ValueError(f"unknown statistics mode {mode!r}")
        if mode != "svg":
            self._open_window()
        self.mode = "window" if self.root is not None else "svg"
        last_graph = self

    def window_title(self):
        place = settings.get("place")
        return f"{self.title}: {self.name}" + (f" at {place}" if place else "")

    # ---- the window

    def _open_window(self):
        try:
            import tkinter
            root = tkinter.Tk()
        except Exception:          # no tkinter, or no display answered
            return
        root.title(self.window_title())
        if self.icon and os.path.exists(self.icon):
            try:
                root.iconbitmap(self.icon)
            except tkinter.TclError:
                pass               # an .ico is a Windows icon; other systems keep theirs
        root.protocol("WM_DELETE_WINDOW", self._closed_by_user)
        self.canvas = tkinter.Canvas(root, width=WIDTH, height=HEIGHT, background=BACKGROUND,
                                     highlightthickness=0)
        self.canvas.pack()
        self.root = root
        self._draw()

    def _closed_by_user(self):
        self.closed_in_play = not self.finishing
        self._closed()

    def _closed(self):
        if self.root is not None:
            root, self.root = self.root, None
            root.destroy()

    def _draw(self):
        if self.root is None:
            return
        drawing = self.drawing()
        c = self.canvas
        c.delete("all")
        width, height = drawing["size"]
        left, top, right, bottom = drawing["frame"]
        for y, label in drawing["grid"]:
            c.create_line(left, y, right, y, fill=GRID)
            c.create_text(left - 8, y, text=label, anchor="e", fill=TEXT)
        for x, label in drawing["x_ticks"]:
            c.create_text(x, bottom + 12, text=label, fill=TEXT)
        for x, label in drawing["spin_ticks"]:
            c.create_text(x, bottom + 26, text=label, fill=MUTED, font=("TkDefaultFont", 8))
        c.create_rectangle(left, top, right, bottom, outline=FRAME)
        c.create_text((left + right) / 2, height - 8, text=drawing["x_title"], fill=TEXT, tags=("x-title",))
        c.create_text(20, (top + bottom) / 2, text=drawing["y_title"], angle=90, fill=TEXT, tags=("y-title",))
        c.create_line(*drawing["start_line"], fill=START_LINE, dash=(6, 4), tags=("start",))
        for label, y, text, colour in drawing["levels"]:
            c.create_line(left, y, right, y, fill=colour, dash=(2, 3), width=1.5, tags=("level",))
            c.create_text(left + 6, y - 5, text=text, anchor="sw", fill=colour, tags=("level",))
        if drawing["stake_bar"]:
            c.create_rectangle(*drawing["stake_bar"], fill=STAKE, outline=STAKE, tags=("stake",))
        if drawing["blocked_bar"]:
            x1, y1, x2, y2, text = drawing["blocked_bar"]
            colour = LEVEL_COLOURS["loss limit"]
            c.create_rectangle(x1, y1, x2, y2, outline=colour, dash=(3, 2), width=2, tags=("blocked-stake",))
            c.create_text(x1 - 6, max(y1, y2) - 4, text=text, anchor="se", fill=colour, tags=("blocked-stake",))
        points = [v for point in drawing["curve"] for v in point]
        if len(points) >= 4:
            c.create_line(*points, fill=CURVE, width=2, tags=("balance",))
        x, y = drawing["curve"][-1]
        c.create_oval(x - 3, y - 3, x + 3, y + 3, fill=CURVE, outline=CURVE, tags=("last",))
        c.create_text(left, 22, text=drawing["title"], anchor="w", fill=TEXT, font=("TkDefaultFont", 14))
        c.create_text(left, 44, text=drawing["status"], anchor="w", fill=TEXT)
        if drawing["outcome"]:
            c.create_text(left, 64, text=drawing["outcome"], anchor="w", fill=TEXT,
                          font=("TkDefaultFont", 10, "bold"), tags=("outcome",))

    # ---- what the strategy calls

    def update_graph(self, name, xs, ys, stake):
        self.name, self.xs, self.ys, self.stake = name, list(xs), list(ys), stake
        self._draw()

    def _serve(self):
        if self.root is not None:
            try:
                self.root.update()
            except Exception:      # the window went away under us: the session goes on without it
                self.root = None

    def keep_alive(self):
        self._serve()
        if self.closed_in_play:
            self.closed_in_play = False
            raise WindowClosed()

    def run(self):
        self.finishing = True
        self.keep_chart()
        if self.root is None:
            return
        linger = settings.get("linger")
        if linger is not None:
            self.root.after(max(0, int(float(linger) * 1000)), self._closed)
        try:
            self.root.mainloop()
        finally:
            self._closed()

    # ---- what the host calls

    def show_outcome(self, text, spin_numbers=None, blocked_stake=None):
        """Writes the session's outcome on the chart, with the table's spin under each round and the stake
        the loss limit kept off the table, when given."""
        self.outcome, self.spin_numbers, self.blocked_stake = text, spin_numbers, blocked_stake
        self._draw()
        self._serve()

    def drawing(self):
        return chart(self.name, self.xs, self.ys, self.stake, self.initial_balance,
                     currency=settings.get("currency"), levels=settings.get("levels"), outcome=self.outcome,
                     spin_numbers=self.spin_numbers, blocked_stake=self.blocked_stake)

    def svg_text(self):
        """The chart as it is now, as SVG."""
        return render_svg(self.drawing())

    def file_name(self):
        """The chart file's name: the strategy's name and the time of the first call."""
        if self._file_name is None:
            stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
            base = "".join(ch if ch.isalnum() else "_" for ch in str(self.name)) or "session"
            self._file_name = f"{base}-{stamp}.svg"
        return self._file_name

    def save_svg(self, path=None):
        """Writes the chart as it is now; a second call writes the same file again."""
        if path is None:
            path = self.chart_path
        if path is None:
            folder = make_folder(_chart_dir())
            path = folder / self.file_name()
            n = 1
            while os.path.lexists(path):
                n += 1
                path = folder / f"{Path(self.file_name()).stem}-{n}.svg"
        path = Path(path)
        replace_file(path, self.svg_text())
        self.chart_path = path
        return path

    def keep_chart(self):
        """Writes the chart file as save_svg() does; where that fails, `chart_error` says why and the
        session goes on (its record does not depend on its picture)."""
        try:
            self.save_svg()
            self.chart_error = None
        except OSError as exc:
            why = exc.strerror or str(exc)
            self.chart_error = f"{exc.filename}: {why}" if exc.filename else why
