"""`odds --sweep` and `odds --option both`: each row of a sweep and each side of the comparison is the plain
`odds` answer for its settings, a row that cannot be answered says why while the sweep goes on, which option is
ahead follows each figure's better direction, and the charts draw the rows with labels that fit."""

import itertools
import json
import math
import re

import pytest
from conftest import ARTIFACTS, svg_to_png

import svg_check
import sweep_report

pytestmark = pytest.mark.host

SMALL = ["--balance", "100", "--goal", "10", "--max-loss", "60"]
HEADER = {"version", "command", "seed", "inputs", "source"}
NAMES = {"base-unit": "base_unit", "goal": "goal", "max-loss": "max_loss", "max-bet": "max_bet", "balance": "balance"}


def answer(proc):
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def fields(plain):
    """A plain `odds --json` answer without its header: the fields a row or a side carries."""
    return {key: value for key, value in plain.items() if key not in HEADER}


def figure_keys(plain):
    return [key for key in fields(plain) if key.startswith(("p_", "p5", "p50", "p95", "expected_", "house_"))
            and key != "expected_progression_starts"]


# A sweep, the settings given beside it, and the rows whose first round cannot be placed: each row must be what
# `odds` answers with the row's values given as its options. Between them: a goal reached before the first round,
# a binding table limit, a chip whose first round breaks the loss limit and one whose quarter is above the table
# limit, a loss limit above the balance, the sessions' total, the wait, the other casino and option 2, a grid, and a
# bankroll's sessions.
ROW_CASES = [
    (["--sweep", "goal=0,10,25"], ["--balance", "100", "--max-loss", "60"], [0]),
    (["--sweep", "base-unit=0.5,1,2.5,25"], [*SMALL, "--option", "2", "--max-bet", "5"], [3]),
    (["--sweep", "max-bet=1,5,none"], SMALL, [0]),
    (["--sweep", "max-loss=20,150"], ["--balance", "100", "--goal", "10", "--sessions", "5", "--wait", "3"], []),
    (["--sweep", "balance=50,100", "--sweep", "goal=5,2e1"], ["--max-loss", "40", "--casino", "Stake_us",
                                                              "--option", "2"], []),
    (["--sweep", "max-loss=40,60"], ["--balance", "100", "--goal", "10", "--bankroll", "300", "--target", "500",
                                     "--sessions", "10"], []),
]


@pytest.mark.parametrize("sweeps, settings, unplayable", ROW_CASES)
def test_each_row_of_a_sweep_is_the_plain_odds_answer_for_its_values(dev_run, sweeps, settings, unplayable):
    swept = answer(dev_run("odds", *sweeps, *settings, "--json"))
    names = [NAMES[text.split("=")[0]] for text in sweeps[1::2]]
    assert set(swept) == HEADER | {"sweep", "rows"} and swept["sweep"] == names
    assert not set(names) & set(swept["inputs"])        # the settings swept are the rows'
    values = [[None if v == "none" else float(v) for v in text.split("=")[1].split(",")] for text in sweeps[1::2]]
    assert [[row[name] for name in names] for row in swept["rows"]] == [list(p) for p in itertools.product(*values)]
    for row in swept["rows"]:
        given = [f"--{flag}={'none' if row[name] is None else row[name]}" for flag, name in NAMES.items()
                 if name in names]
        plain = answer(dev_run("odds", *given, *settings, "--json"))
        assert swept["inputs"] == {key: value for key, value in plain["inputs"].items() if key not in names}
        assert list(row) == names + list(fields(plain))
        if plain["cannot_play"]:    # a chip that cannot play: its reason, and no figure to rank it by
            assert {key: row[key] for key in figure_keys(plain)} == dict.fromkeys(figure_keys(plain))
            assert row["cannot_play"] == plain["cannot_play"]
        else:
            assert {key: row[key] for key in fields(plain)} == fields(plain)
    assert [i for i, row in enumerate(swept["rows"]) if row["cannot_play"]] == unplayable


def test_a_row_that_cannot_be_answered_says_why_and_the_sweep_goes_on(dev_run, odds_budget):
    amounts = ["--option", "2", "--balance", "2000", "--goal", "5", "--max-loss", "2000"]
    sweep = ["--sweep", "base-unit=0.01,1,600"]
    env = {"VELMAR_ODDS_MAX_MB": odds_budget(1)}
    proc = dev_run("odds", *amounts, *sweep, env=env)
    assert proc.returncode == 0 and proc.stderr == ""
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("exact odds over the base unit, a row per value: option 2 at Demo (USD), balance "
                               "2,000.00 USD, goal 5.00 USD")
    refused, worked, unable = lines[2:5]
    assert re.fullmatch(r" +0\.01  not worked out: the exact odds cannot be worked out within their memory: it would "
                        r"need about \d+ MB, more than the \d+ MB left of the \d+ MB budget; choose a smaller goal or "
                        r"loss limit relative to the base unit", refused)
    assert re.fullmatch(r" +1\.00 +\d+\.\d\d% .*", worked)
    assert unable.split() == "600.00 cannot play: its first round (2,400.00 USD) breaks the loss limit (2,000.00 USD)".split()
    rows = answer(dev_run("odds", *amounts, *sweep, "--json", env=env))["rows"]
    assert [row["cost_refused"] is not None for row in rows] == [True, False, False]
    assert rows[0]["cost_refused"] == refused.split("not worked out: ")[1] and rows[0]["p_goal"] is None
    assert rows[2]["cannot_play"] == unable.split("cannot play: ")[1] and rows[2]["p_goal"] is None
    assert rows[1]["p_goal"] > 0.9


@pytest.mark.parametrize("args, message", [
    (["--goal", "5", "--sweep", "goal=1,2"], "argument --sweep: not allowed with argument --goal"),
    (["--sweep", "max-bet=5,none", "--max-bet", "none"], "argument --sweep: not allowed with argument --max-bet"),
    (["--sweep", "base-unit=1,0"], "argument --sweep: base-unit: must be above 0"),
    (["--sweep", "max-loss=1,-1"], "argument --sweep: max-loss: must not be negative: -1"),
    (["--sweep", "balance=1e30"], "argument --sweep: balance: must be at most 1,000,000,000: 1e30"),
    (["--sweep", "wait=1,2"], "argument --sweep: cannot sweep 'wait' (settings to sweep: base-unit, goal, max-loss, "
                              "max-bet, balance)"),
    (["--sweep", "goal"], "argument --sweep: no values for goal: give goal=V1,V2,..."),
    (["--sweep", "goal=10,10.0"], "argument --sweep: goal: 10.0 is given twice"),
    (["--sweep", "goal=1", "--sweep", "goal=2"], "argument --sweep: goal is swept twice"),
    (["--sweep", "goal=1", "--sweep", "balance=2", "--sweep", "max-loss=3"],
     "argument --sweep: at most 2 sweeps (one gives a row per value, two a grid)"),
])
def test_a_sweep_is_refused_in_the_words_of_the_other_usage_errors(dev_run, args, message):
    proc = dev_run("odds", *args)
    assert (proc.returncode, proc.stdout) == (2, "")
    assert proc.stderr == f"dev/run: error: {message}; see 'dev/run odds --help'\n"


def test_a_long_sweep_counts_its_solves_where_standard_error_is_a_terminal(dev_run, monkeypatch):
    args = ["odds", "--balance", "100", "--max-loss", "60", "--sweep", "goal=5,10", "--sessions", "2"]
    piped = dev_run(*args)
    assert piped.returncode == 0 and piped.stderr == ""
    assert dev_run(*args, terminal=True).stderr == ""       # four solves: too few to count
    monkeypatch.setattr(sweep_report, "QUIET_SOLVES", 0)
    shown = dev_run(*args, terminal=True)
    assert shown.stdout == piped.stdout
    counts = [int(n) for n in re.findall(r"\rsweep: (\d+) of 4 solves", shown.stderr)]
    assert counts == sorted(counts) and counts[0] == 0 and counts[-1] == 4
    assert re.fullmatch(r"[ \r]*", shown.stderr.rsplit("solves", 1)[1])     # the line is cleared at the end
    assert dev_run(*args).stderr == ""      # not a terminal: nothing counted


# ------------------------------------------------------------- option against option

# For each figure, the better of two values; the house's share of the stakes aside, whose sides are even.
BETTER = {"p_goal": max, "p_loss_limit": min, "p_progression_end": min, "p_table_limit": min, "expected_loss": min,
          "expected_staked": min, "house_share": min, "expected_final_balance": max, "expected_rounds": min,
          "expected_spins": min, "expected_table_seconds": min, "p_behind": min, "expected_result": max,
          "p5": max, "p50": max, "p95": max}


@pytest.mark.parametrize("settings", [[*SMALL, "--sessions", "5"], ["--base-unit", "0.5", "--max-bet", "4"]])
def test_option_both_puts_the_two_plain_answers_side_by_side_and_says_which_is_ahead(dev_run, settings):
    both = answer(dev_run("odds", *settings, "--option", "both", "--json"))
    assert set(both) == HEADER | {"options", "ahead"} and both["inputs"]["option"] == "both"
    for number in ("1", "2"):
        plain = answer(dev_run("odds", *settings, "--option", number, "--json"))
        assert both["options"][number] == fields(plain)
        assert {**both["inputs"], "option": int(number)} == plain["inputs"]
    one, two = both["options"]["1"], both["options"]["2"]
    expected = {key: None if math.isclose(one[key], two[key], rel_tol=1e-9, abs_tol=1e-12)
                else 1 if pick(one[key], two[key]) == one[key] else 2
                for key, pick in BETTER.items() if key in one}
    assert both["ahead"] == expected and set(expected.values()) == {None, 1, 2}
    text = dev_run("odds", *settings, "--option", "both").stdout
    assert re.search(r"^  chance of reaching the goal +\d+\.\d\d% +\d+\.\d\d%  option [12] \(higher\)$", text, re.M)
    assert re.search(r"^  expected loss per session +[\d.]+ USD +[\d.]+ USD  option [12] \(lower\)$", text, re.M)
    assert re.search(r"^  the house's share of the stakes +2\.70% +2\.70%  even$", text, re.M)


def test_option_both_over_a_sweep_gives_each_rows_two_sides(dev_run):
    args = ["odds", *SMALL[:2], "--max-loss", "60", "--sweep", "goal=0,10,40"]
    both = answer(dev_run(*args, "--option", "both", "--json"))["rows"]
    for number in ("1", "2"):
        single = answer(dev_run(*args, "--option", number, "--json"))["rows"]
        assert [row["options"][number] for row in both] == [{k: v for k, v in row.items() if k != "goal"}
                                                           for row in single]
    assert [row["goal"] for row in both] == [0, 10, 40]
    assert set(both[0]["ahead"].values()) == {None}     # goal 0: neither option plays, nothing is ahead
    assert both[1]["ahead"]["p_goal"] in (1, 2)
    ahead = [line.split() for line in dev_run(*args, "--option", "both").stdout.splitlines()
             if line.split()[:1] == ["ahead"]]
    assert ahead[0] == "ahead none: an option cannot play or is not worked out".split()
    assert ahead[1][1] == str(both[1]["ahead"]["p_goal"]) and set(ahead[1][1:]) <= {"1", "2", "even"}


@pytest.mark.parametrize("command", ["play", "simulate", "probability", "best-unit"])
def test_option_both_is_refused_where_a_command_answers_for_one_option(dev_run, tmp_path, command):
    proc = dev_run(command, "--option", "both", *(["--data-dir", tmp_path] if command == "play" else []))
    assert (proc.returncode, proc.stdout) == (2, "")
    assert proc.stderr == (f"dev/run: error: argument --option: unknown option 'both' (use 1 for straight-up bets, "
                           f"2 for splits); see 'dev/run {command} --help'\n")


# ------------------------------------------------------------------------- charts

def cells(element):
    return element.get("class") == "cell"


def steps(n, start, step):
    return ",".join(f"{start + step * i:g}" for i in range(n))


@pytest.mark.parametrize("args, artefact", [
    (["--sweep", "goal=0,10,25,50,100,150,200,300", "--option", "both", "--sessions", "30"], "sweep_chart.png"),
    (["--sweep", "base-unit=0.1,0.2,0.5,1,2,5", "--sweep", "goal=0,50,100,200", "--option", "both"],
     "sweep_grid_chart.png"),
    # twenty values each way: the cells too narrow for their figures, the values labelled every few
    (["--balance", "100", "--sweep", f"goal={steps(20, 5, 5)}", "--sweep", f"max-loss={steps(20, 5, 5)}"],
     "sweep_grid_20_chart.png"),
    (["--option", "both", "--sessions", "30"], "odds_both_chart.png"),
    (["--sweep", "goal=50,100,200,400", "--bankroll", "3000", "--sessions", "50"], "sweep_bankroll_chart.png"),
    (["--option", "both", "--bankroll", "3000", "--target", "5000", "--sessions", "100"], "odds_bankroll_chart.png"),
])
def test_a_sweeps_chart_draws_its_rows_and_its_labels_fit(dev_run, tmp_path, args, artefact):
    chart = tmp_path / "chart.svg"
    got = answer(dev_run("odds", *args, "--chart", chart, "--json"))
    svg = chart.read_text()
    svg_check.assert_fits(svg, labelled=cells)
    sides = ["1", "2"] if "both" in args else [None]
    if "sweep" not in got:      # both options without a sweep: each option's chart, one below the other
        assert re.findall(r"Velmar Trune, (option \d): how a session ends", svg) == ["option 1", "option 2"]
    for side in sides:
        drawn = [(row["options"][side] if side else row)["p_goal"] for row in got.get("rows", [])]
        option = side or "1"
        if len(got.get("sweep", [])) == 1:      # a line through each row's figure, none where a row has none
            points = [tuple(map(float, p.split(","))) for line in re.findall(
                rf'<polyline class="series" data-option="{option}" data-figure="p_goal" points="([^"]*)"', svg)
                for p in line.split()]
            found = [value for value in drawn if value is not None]
            assert len(points) == len(found) and [x for x, _ in points] == sorted(x for x, _ in points)
            for (_, y1), a in zip(points, found):
                assert all((y1 < y2) == (a > b) for (_, y2), b in zip(points, found) if a != b)
        elif got.get("sweep"):      # a cell per row, column by column, grey where a row has no figure
            shaded = re.findall(rf'<rect class="cell" data-option="{option}" data-figure="p_goal" '
                                rf'data-value="([^"]*)"[^>]* fill="([^"]*)"', svg)
            assert [float(v) if v else None for v, _ in shaded] == drawn
            assert [fill == "#d6d6d6" for _, fill in shaded] == [value is None for value in drawn]
    size = [int(float(v)) for v in re.search(r'<svg [^>]*width="([\d.]+)" height="([\d.]+)"', svg).groups()]
    svg_to_png(chart, ARTIFACTS / artefact, size)
