"""The chart check (svg_check.py) finds each way a label can fail to fit, and passes a chart where all fit."""

import pytest

import svg_check

pytestmark = pytest.mark.host


def chart(*parts, width=200, height=100):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-size="10">'
            f'<rect width="{width}" height="{height}" fill="white"/>{"".join(parts)}</svg>')


# a 10-character label at font size 10 is about 62 wide, 8 above its baseline and 2.5 below
LABEL = '<text x="{x}" y="{y}"{more}>abcdefghij</text>'


@pytest.mark.parametrize("parts, found", [
    ([LABEL.format(x=10, y=20, more=""), LABEL.format(x=100, y=20, more="")], []),
    ([LABEL.format(x=10, y=20, more=""), LABEL.format(x=60, y=25, more="")], ["overlaps"]),
    ([LABEL.format(x=150, y=20, more="")], ["past the canvas"]),
    ([LABEL.format(x=150, y=20, more=' text-anchor="end"')], []),
    ([LABEL.format(x=10, y=20, more=""), '<line x1="40" y1="0" x2="40" y2="100" stroke="red"/>'], ["crosses"]),
    ([LABEL.format(x=10, y=20, more=""), '<line x1="40" y1="30" x2="40" y2="100" stroke="red"/>'], []),
    ([LABEL.format(x=10, y=20, more=""), '<rect x="50" y="15" width="5" height="50" fill="blue"/>'], ["over"]),
    ([LABEL.format(x=10, y=20, more=""), '<rect x="50" y="15" width="5" height="50" fill="none"/>'], []),
    # rotated a quarter turn about its start, the label stands upright: 62 tall, from y 20 up past the top
    ([LABEL.format(x=10, y=20, more=' transform="rotate(-90 10 20)"')], ["past the canvas"]),
    (['<g font-size="30">' + LABEL.format(x=10, y=20, more="") + "</g>"], ["past the canvas"]),
    ([LABEL.format(x=10, y=20, more=""), '<polyline points="0,90 30,80 40,15" fill="none" stroke="red"/>'],
     ["crosses the polyline"]),
    ([LABEL.format(x=10, y=20, more=""), '<polyline points="0,90 30,80 90,90" fill="none" stroke="red"/>'], []),
    # a cell's own label, wholly inside it, fits; one that reaches out of its cell does not
    ([LABEL.format(x=10, y=20, more=""), '<rect class="cell" x="5" y="5" width="80" height="20" fill="blue"/>'], []),
    ([LABEL.format(x=10, y=20, more=""), '<rect class="cell" x="5" y="5" width="40" height="20" fill="blue"/>'],
     ["over"]),
])
def test_the_check_finds_what_does_not_fit(parts, found):
    problems = svg_check.problems(chart(*parts), labelled=lambda element: element.get("class") == "cell")
    assert len(problems) == len(found) and all(word in problem for word, problem in zip(found, problems)), problems
