"""The README a player starts from: short, the two commands first, and its progression table
the one the rules play."""

import re

import pytest

import Velmar_Trune_Odds
from conftest import ROOT

pytestmark = pytest.mark.host

README = (ROOT / "README.md").read_text(encoding="utf-8")


def test_readme_is_short_and_starts_with_the_two_commands():
    assert len(README.splitlines()) <= 180
    first_block = README.split("```")[1]
    assert [line.split()[0] for line in first_block.strip().splitlines()] == ["dev/run", "dev/test"]


def test_readme_links_only_pages_that_exist():
    links = re.findall(r"\]\((docs/[^)#]+)", README)
    assert links
    for link in links:
        page = ROOT / link
        assert page.is_file(), link
        assert "(../README.md)" in page.read_text(encoding="utf-8")


@pytest.mark.parametrize("option", [1, 2])
def test_progression_table_is_what_a_losing_run_stakes(option):
    row = re.search(rf"^\| {option} \((\d+) rounds\) \| ([\d ]+) \| ([\d,]+) \|$", README, re.M)
    assert row, f"no progression row for option {option}"
    rounds, stakes, cost = int(row[1]), [int(s) for s in row[2].split()], int(row[3].replace(",", ""))
    start = 10**6
    played = Velmar_Trune_Odds.play_through([0] * 40, 1, start, 1, start, option)
    balances = [start, *played["balances"]]
    assert played["stop_reason"] == "progression ran out"
    assert stakes == [a - b for a, b in zip(balances, balances[1:])]
    assert (rounds, cost) == (len(stakes), start - played["final_balance"])
