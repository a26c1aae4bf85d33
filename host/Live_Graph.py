"""The host's live statistics window: the balance curve and the current stake.

With a display the window is a tkinter canvas redrawn at every `update_graph`
and served at every `keep_alive`; `run` keeps it open until it is closed (or
for `settings["linger"]` seconds). Whatever the display, `run` also renders
the same chart to an SVG file in the records' chart folder, so a session
without a screen still leaves its picture. Both drawings come from one
`chart` layout.

Settings a driver may change before the window is made (else the
environment's VELMAR_STATS, VELMAR_GRAPH_LINGER and the records' data folder):

    settings["mode"]       "auto" (window when a display answers), "window" or "svg"
    settings["linger"]     seconds the finished window stays up; None: until closed
    settings["chart_dir"]  folder for the SVG files
"""

import math
import os
from datetime import datetime
from pathlib import Path
from xml.sax.saxutils import escape

settings = {"mode": None, "linger": None, "chart_dir": None}
last_graph = None      # the latest window made, for the driver to say where its chart went

WIDTH, HEIGHT = 760, 440
LEFT, RIGHT, TOP, BOTTOM = 80, 24, 56, 48
BACKGROUND = "#ffffff"
FRAME = "#444444"
GRID = "#e3e3e3"
CURVE = "#1f6fb4"
START_LINE = "#8a8a8a"
STAKE = "#c0392b"
TEXT = "#222222"


def _number(value):
    if isinstance(value, float):
        return f"{value:.2f}"
    return str(value)


def _ticks(low, high, count=5):
    if high <= low:
        return [low]
    raw = (high - low) / count
    magnitude = 10 ** math.floor(math.log10(raw))
    step = next(m * magnitude for m in (1, 2, 2.5, 5, 10) if m * magnitude >= raw)
    first = math.ceil(low / step) * step
    ticks, value = [], first
    while value <= high + step * 1e-9:
        ticks.append(round(value, 10))
        value += step
    return ticks


def chart(name, xs, ys, stake, initial_balance, width=WIDTH, height=HEIGHT):
    """The drawing of one state of the session, in pixels, for any back-end."""
    raw_ys = list(ys) or [initial_balance]
    xs = [float(x) for x in xs] or [0.0]
    ys = [float(y) for y in raw_ys]
    stake_value = float(stake or 0)
    last_x, last_y = xs[-1], ys[-1]
    low = min(min(ys), float(initial_balance), last_y - stake_value)
    high = max(max(ys), float(initial_balance))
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
    return {
        "size": (width, height),
        "frame": (left, top, right, bottom),
        "title": f"{name}: balance by spin",
        "status": f"spin {int(last_x)}  \u00b7  balance {_number(raw_ys[-1])}  \u00b7  stake {_number(stake or 0)}",
        "grid": [(py(v), _number(v if v != int(v) else int(v))) for v in _ticks(low, high)],
        "x_ticks": [(px(v), str(int(v))) for v in _ticks(x_low, x_high) if v == int(v)],
        "start_line": (left, py(float(initial_balance)), right, py(float(initial_balance))),
        "curve": curve,
        "stake_bar": stake_bar,
    }


def render_svg(drawing):
    width, height = drawing["size"]
    left, top, right, bottom = drawing["frame"]
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="{BACKGROUND}"/>']
    for y, label in drawing["grid"]:
        out.append(f'<line x1="{left}" y1="{y}" x2="{right}" y2="{y}" stroke="{GRID}"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4}" text-anchor="end" fill="{TEXT}">{escape(label)}</text>')
    for x, label in drawing["x_ticks"]:
        out.append(f'<text x="{x}" y="{bottom + 18}" text-anchor="middle" fill="{TEXT}">{escape(label)}</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{right - left}" height="{bottom - top}" fill="none" '
               f'stroke="{FRAME}"/>')
    x1, y1, x2, y2 = drawing["start_line"]
    out.append(f'<line class="start" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="{START_LINE}" '
               f'stroke-dasharray="6 4"/>')
    if drawing["stake_bar"]:
        x1, y1, x2, y2 = drawing["stake_bar"]
        out.append(f'<rect class="stake" x="{x1}" y="{min(y1, y2)}" width="{x2 - x1}" height="{abs(y2 - y1)}" '
                   f'fill="{STAKE}"/>')
    points = " ".join(f"{x},{y}" for x, y in drawing["curve"])
    out.append(f'<polyline class="balance" points="{points}" fill="none" stroke="{CURVE}" stroke-width="2"/>')
    out.append(f'<text x="{left}" y="24" font-size="16" fill="{TEXT}">{escape(drawing["title"])}</text>')
    out.append(f'<text x="{left}" y="42" fill="{TEXT}">{escape(drawing["status"])}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def _setting(key, env_name, default=None):
    if settings.get(key) is not None:
        return settings[key]
    return os.environ.get(env_name) or default


def _chart_dir():
    folder = settings.get("chart_dir")
    if folder:
        return Path(folder)
    import records
    return records.Config.from_env().charts


class LiveGraph:
    def __init__(self, title, name, icon, initial_balance):
        global last_graph
        self.title, self.name, self.icon, self.initial_balance = title, name, icon, initial_balance
        self.xs, self.ys, self.stake = [0], [initial_balance], 0
        self.chart_path = None
        self.root = self.canvas = None
        mode = str(_setting("mode", "VELMAR_STATS", "auto")).lower()
        if mode not in ("auto", "window", "svg"):
            raise ValueError(f"unknown statistics mode {mode!r}")
        if mode != "svg":
            self._open_window()
        self.mode = "window" if self.root is not None else "svg"
        last_graph = self

    # ---- the window

    def _open_window(self):
        try:
            import tkinter
            root = tkinter.Tk()
        except Exception:          # no tkinter, or no display answered
            return
        root.title(self.title)
        if self.icon and os.path.exists(self.icon):
            try:
                root.iconbitmap(self.icon)
            except tkinter.TclError:
                pass               # an .ico is a Windows icon; other systems keep theirs
        root.protocol("WM_DELETE_WINDOW", self._closed)
        self.canvas = tkinter.Canvas(root, width=WIDTH, height=HEIGHT, background=BACKGROUND,
                                     highlightthickness=0)
        self.canvas.pack()
        self.root = root
        self._draw()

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
        left, top, right, bottom = drawing["frame"]
        for y, label in drawing["grid"]:
            c.create_line(left, y, right, y, fill=GRID)
            c.create_text(left - 8, y, text=label, anchor="e", fill=TEXT)
        for x, label in drawing["x_ticks"]:
            c.create_text(x, bottom + 14, text=label, fill=TEXT)
        c.create_rectangle(left, top, right, bottom, outline=FRAME)
        c.create_line(*drawing["start_line"], fill=START_LINE, dash=(6, 4), tags=("start",))
        if drawing["stake_bar"]:
            c.create_rectangle(*drawing["stake_bar"], fill=STAKE, outline=STAKE, tags=("stake",))
        points = [v for point in drawing["curve"] for v in point]
        if len(points) >= 4:
            c.create_line(*points, fill=CURVE, width=2, tags=("balance",))
        else:
            x, y = drawing["curve"][0]
            c.create_oval(x - 2, y - 2, x + 2, y + 2, fill=CURVE, outline=CURVE, tags=("balance",))
        c.create_text(left, 22, text=drawing["title"], anchor="w", fill=TEXT, font=("TkDefaultFont", 14))
        c.create_text(left, 42, text=drawing["status"], anchor="w", fill=TEXT)

    # ---- what the strategy calls

    def update_graph(self, name, xs, ys, stake):
        self.name, self.xs, self.ys, self.stake = name, list(xs), list(ys), stake
        self._draw()

    def keep_alive(self):
        if self.root is None:
            return
        try:
            self.root.update()
        except Exception:          # the window went away under us: the session goes on without it
            self.root = None

    def run(self):
        self.save_svg()
        if self.root is None:
            return
        linger = _setting("linger", "VELMAR_GRAPH_LINGER")
        if linger is not None and str(linger) != "":
            self.root.after(max(0, int(float(linger) * 1000)), self._closed)
        try:
            self.root.mainloop()
        finally:
            self._closed()

    # ---- the chart as a file

    def drawing(self):
        return chart(self.name, self.xs, self.ys, self.stake, self.initial_balance)

    def save_svg(self, path=None):
        if path is None:
            folder = _chart_dir()
            folder.mkdir(parents=True, exist_ok=True)
            stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
            base = "".join(ch if ch.isalnum() else "_" for ch in str(self.name)) or "session"
            n = 1
            path = folder / f"{base}-{stamp}.svg"
            while path.exists():
                n += 1
                path = folder / f"{base}-{stamp}-{n}.svg"
        path = Path(path)
        path.write_text(render_svg(self.drawing()), encoding="utf-8")
        self.chart_path = path
        return path
