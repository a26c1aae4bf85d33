"""Whether a chart's labels fit: a check over an SVG's text boxes, for every chart the host draws.

No text may overlap another text, cross a line (a line or a polyline's
segments), lie over a filled rectangle (a bar, a stake) or reach past the
canvas; a rectangle that carries its own label (a grid's cell, chosen by
`labelled`) may hold a text wholly inside it. A text's box is estimated from its
font size and its length, as a wide sans-serif font sets it: CHAR_WIDTH (bold:
BOLD_WIDTH) font sizes a character on average, ASCENT above the baseline and
DESCENT below, placed by its x, y, text-anchor and transform (translate and
rotate by multiples of 90 degrees). Font sizes and weights are inherited from
the enclosing elements; the root's font-size, else 16.

    problems(svg_text)            a list of what does not fit, in words ([] when all fits)
    assert_fits(svg_text)         fails the test with that list
    text_boxes(svg_text)          every text's estimated box

`lines` and `bars` choose which lines (and polylines) and which rectangles
count (by default every one, and every filled rectangle but a background
that covers the canvas); `labelled` which rectangles may hold a text wholly
inside (by default none); `gap` is the room a box keeps from another box, in
pixels.
"""

import math
import re
import xml.etree.ElementTree as ET
from dataclasses import dataclass

CHAR_WIDTH = 0.62
BOLD_WIDTH = 0.66
ASCENT = 0.8
DESCENT = 0.25
DEFAULT_FONT_SIZE = 16.0


@dataclass(frozen=True)
class Box:
    text: str
    x0: float
    y0: float
    x1: float
    y1: float

    def within(self, other):
        return other.x0 <= self.x0 and self.x1 <= other.x1 and other.y0 <= self.y0 and self.y1 <= other.y1

    def overlaps(self, other, gap=0.0):
        return (self.x0 < other.x1 + gap and other.x0 < self.x1 + gap
                and self.y0 < other.y1 + gap and other.y0 < self.y1 + gap)

    def crosses(self, x1, y1, x2, y2):
        """Whether the segment from (x1, y1) to (x2, y2) passes through the box (clipped, Liang-Barsky)."""
        t0, t1 = 0.0, 1.0
        dx, dy = x2 - x1, y2 - y1
        for p, q in ((-dx, x1 - self.x0), (dx, self.x1 - x1), (-dy, y1 - self.y0), (dy, self.y1 - y1)):
            if p == 0:
                if q < 0:
                    return False
                continue
            t = q / p
            if p < 0:
                t0 = max(t0, t)
            else:
                t1 = min(t1, t)
            if t0 > t1:
                return False
        return True


def _local(tag):
    return tag.rsplit("}", 1)[-1]


def _number(value, default=0.0):
    if value is None:
        return default
    match = re.match(r"\s*(-?[\d.]+(?:e-?\d+)?)", str(value))
    return float(match.group(1)) if match else default


def _transform(text):
    """The transform attribute as a function of a point: translate and rotate, applied right to left."""
    steps = re.findall(r"(translate|rotate)\(([^)]*)\)", text or "")

    def apply(x, y):
        for kind, arguments in reversed(steps):
            values = [float(v) for v in re.split(r"[\s,]+", arguments.strip()) if v]
            if kind == "translate":
                x, y = x + values[0], y + (values[1] if len(values) > 1 else 0.0)
            else:
                angle = math.radians(values[0])
                cx, cy = (values[1], values[2]) if len(values) > 2 else (0.0, 0.0)
                dx, dy = x - cx, y - cy
                x = cx + dx * math.cos(angle) - dy * math.sin(angle)
                y = cy + dx * math.sin(angle) + dy * math.cos(angle)
        return x, y

    return apply


def _walk(element, inherited):
    """(element, its font size, bold) for every element, with what it inherits."""
    size = _number(element.get("font-size"), inherited[0]) if element.get("font-size") else inherited[0]
    weight = element.get("font-weight")
    bold = inherited[1] if weight is None else weight in ("bold", "bolder", "600", "700", "800", "900")
    yield element, size, bold
    for child in element:
        yield from _walk(child, (size, bold))


def _canvas(root):
    view = root.get("viewBox")
    if view:
        _, _, width, height = (float(v) for v in view.split())
        return width, height
    return _number(root.get("width")), _number(root.get("height"))


def text_boxes(svg_text):
    """Every text element's estimated box, transformed to the canvas."""
    root = ET.fromstring(svg_text)
    boxes = []
    for element, size, bold in _walk(root, (DEFAULT_FONT_SIZE, False)):
        if _local(element.tag) != "text":
            continue
        content = "".join(element.itertext())
        if not content.strip():
            continue
        width = len(content) * size * (BOLD_WIDTH if bold else CHAR_WIDTH)
        x, y = _number(element.get("x")), _number(element.get("y"))
        anchor = element.get("text-anchor", "start")
        left = x - {"start": 0.0, "middle": width / 2, "end": width}[anchor]
        corners = [(left, y - ASCENT * size), (left + width, y - ASCENT * size), (left, y + DESCENT * size),
                   (left + width, y + DESCENT * size)]
        move = _transform(element.get("transform"))
        points = [move(px, py) for px, py in corners]
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        boxes.append(Box(content, min(xs), min(ys), max(xs), max(ys)))
    return boxes


def every_line(element):
    return True


def filled_rectangle(element):
    fill = element.get("fill")
    return fill is not None and fill != "none"


def no_rectangle(element):
    return False


def segments(element):
    """The segments a line or a polyline draws: [(x1, y1, x2, y2)]."""
    if _local(element.tag) == "line":
        return [tuple(_number(element.get(k)) for k in ("x1", "y1", "x2", "y2"))]
    values = [float(v) for v in re.split(r"[\s,]+", (element.get("points") or "").strip()) if v]
    points = list(zip(values[0::2], values[1::2]))
    return [(*a, *b) for a, b in zip(points, points[1:])]


def problems(svg_text, lines=every_line, bars=filled_rectangle, labelled=no_rectangle, gap=1.0):
    """What does not fit in the chart `svg_text`, one text each; [] when every label fits."""
    root = ET.fromstring(svg_text)
    width, height = _canvas(root)
    boxes = text_boxes(svg_text)
    found = []
    for box in boxes:
        if box.x0 < 0 or box.y0 < 0 or box.x1 > width or box.y1 > height:
            found.append(f"{box.text!r} reaches past the canvas ({width:g} x {height:g}): {box}")
    for i, box in enumerate(boxes):
        for other in boxes[i + 1:]:
            if box.overlaps(other, gap):
                found.append(f"{box.text!r} overlaps {other.text!r}")
    for element in root.iter():
        kind = _local(element.tag)
        if kind in ("line", "polyline") and lines(element):
            for ends in segments(element):
                for box in boxes:
                    if box.crosses(*ends):
                        found.append(f"{box.text!r} crosses the {kind} {element.get('class') or ''} at {list(ends)}")
        elif kind == "rect" and bars(element):
            x, y = _number(element.get("x")), _number(element.get("y"))
            w, h = _number(element.get("width")), _number(element.get("height"))
            if w <= 0 or h <= 0 or (x <= 0 and y <= 0 and w >= width and h >= height):
                continue    # nothing drawn, or the background
            bar = Box("", x, y, x + w, y + h)
            for box in boxes:
                if box.overlaps(bar) and not (labelled(element) and box.within(bar)):
                    found.append(f"{box.text!r} lies over the rectangle {element.get('class') or ''} "
                                 f"at {x:g},{y:g} {w:g}x{h:g}")
    return found


def assert_fits(svg_text, **options):
    found = problems(svg_text, **options)
    assert found == [], "labels that do not fit:\n" + "\n".join(found)
