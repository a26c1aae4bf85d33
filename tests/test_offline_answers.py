"""The host's offline answers (simulate, probability, best-unit, odds): for the table the player sits at,
what a session costs, both options, and one JSON object for scripts."""

import json
import math
import re

import pytest
from conftest import run_driver

import Velmar_Trune_Odds

pytestmark = pytest.mark.host

odds = Velmar_Trune_Odds.odds
SMALL = ["--balance", "100", "--goal", "10", "--max-loss", "60"]
ENDINGS = ["p_goal", "p_loss_limit", "p_progression_end", "p_table_limit"]


def answer_of(*args, env=None):
    proc = run_driver(*args, "--json", env=env)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.count("\n") == 1 and "Please wait" not in proc.stdout
    return json.loads(proc.stdout), proc.stderr


def check_cost(cost, balance):
    """What a session costs, as the exact odds give it: endings adding up to 1, the expected loss from the
    expected final balance, and the house's share of the amount staked (1/37 with whole-cent stakes)."""
    assert math.fsum(cost[key] for key in ENDINGS) == pytest.approx(1)
    assert all(0 <= cost[key] <= 1 for key in ENDINGS)
    assert cost["expected_loss"] == pytest.approx(balance - cost["expected_final_balance"])
    assert cost["house_share"] == pytest.approx(cost["expected_loss"] / cost["expected_staked"])
    assert cost["house_share"] == pytest.approx(1 / 37, rel=1e-6)


@pytest.mark.parametrize("command", [["simulate", "--base-unit", "1"], ["probability", "--base-unit", "1"],
                                     ["best-unit"], ["best-unit", "--exact"], ["odds", "--base-unit", "1"]])
@pytest.mark.parametrize("option", ["1", "2"])
def test_every_offline_command_answers_in_one_json_object(command, option):
    answer, stderr = answer_of(*command, *SMALL, "--option", option)
    assert (answer["version"], answer["command"]) == (1, command[0])
    assert answer["inputs"] | {"option": int(option), "max_bet": 500, "currency": "USD"} == answer["inputs"]
    assert not any(line.lstrip().startswith("{") for line in stderr.splitlines())
    if command[0] == "best-unit":
        assert [row["rank"] for row in answer["ranking"]] == list(range(1, len(answer["ranking"]) + 1))
        costs = [row["cost"] for row in answer["ranking"]]
    else:
        costs = [answer["cost"] if "cost" in answer else answer]
    for cost in costs:
        check_cost(cost, 100)
    drawn = command[0] in ("simulate", "probability") or command == ["best-unit"]
    assert isinstance(answer["seed"], int) if drawn else answer["seed"] is None
    if drawn:   # the seed drawn replays the answer
        again, _ = answer_of(*command, *SMALL, "--option", option, "--seed", str(answer["seed"]))
        assert again == answer


def test_the_casinos_limit_is_the_default_everywhere():
    # chip 100 reaches the goal far less often at the demo casino's limit; chip 500 cannot place its first stake
    amounts = ["--balance", "100000", "--goal", "1000", "--max-loss", "100000"]
    ranked, _ = answer_of("best-unit", "--exact", *amounts)
    rows = {row["chip"]: row for row in ranked["ranking"]}
    assert rows[100]["p_goal"] == odds(100, 100000, 1000, 100000, 1, 500)["p_goal"] == pytest.approx(0.7267, abs=1e-4)
    assert [entry["chip"] for entry in ranked["cannot_play"]] == [500] and 500 not in rows
    single, _ = answer_of("odds", "--base-unit", "100", *amounts)
    assert single["p_goal"] == rows[100]["p_goal"]

    unlimited, _ = answer_of("best-unit", "--exact", *amounts, "--max-bet", "none")
    rows = {row["chip"]: row for row in unlimited["ranking"]}
    assert rows[100]["p_goal"] == odds(100, 100000, 1000, 100000)["p_goal"] > 0.97
    assert unlimited["cannot_play"] == [] and 500 in rows

    text = run_driver("best-unit", "--exact", *amounts).stdout
    assert "table limit 500.00 USD (a quarter of the round's stake is compared)" in text
    assert "cannot play 500.00 USD: its first stake's quarter is above the table limit 500.00 USD" in text
    assert re.search(r"^ +\d+ +100\.00 USD +72\.67% +exact ", text, re.M), text


# Where the strategy's own functions (option 1, no table limit) cannot answer for the table, the exact odds do.
@pytest.mark.parametrize("option, max_bet, source", [("1", "none", "strategy"), ("1", "500", "strategy"),
                                                       ("1", "3", "exact"), ("2", "none", "exact")])
def test_probability_comes_from_the_strategy_only_where_it_plays_the_table(option, max_bet, source):
    answer, stderr = answer_of("probability", "--base-unit", "1", *SMALL, "--option", option, "--max-bet", max_bet,
                               "--seed", "5")
    limit = None if max_bet == "none" else int(max_bet)
    exact = odds(1, 100, 10, 60, int(option), limit)
    assert answer["source"] == source
    assert (answer["strategy_p_goal"] is None) == (option == "2")
    assert ("Please wait while calculating the probability ...\n" in stderr) == (option == "1")
    if source == "exact":
        assert (answer["p_goal"], answer["standard_error"]) == (exact["p_goal"], None)
    else:
        p = answer["p_goal"]
        assert answer["standard_error"] == pytest.approx(math.sqrt(p * (1 - p) / 10000))
        assert abs(p - exact["p_goal"]) <= 4 * answer["standard_error"]
    assert limit != 3 or exact["p_table_limit"] > 0.1       # the small limit does bind


def test_where_the_exact_odds_are_refused_the_replay_estimates():
    amounts = ["--option", "2", "--base-unit", "0.01", "--balance", "2000", "--goal", "5", "--max-loss", "2000"]
    answer, _ = answer_of("probability", *amounts, "--seed", "2", env={"VELMAR_ODDS_MAX_MB": "1"})
    assert (answer["source"], answer["cost"]) == ("replay", None)
    assert "cannot solve this case within its memory" in answer["cost_refused"]
    p, error = odds(0.01, 2000, 5, 2000, 2, 500)["p_goal"], answer["standard_error"]
    assert error == pytest.approx(math.sqrt(answer["p_goal"] * (1 - answer["p_goal"]) / 10000))
    assert abs(answer["p_goal"] - p) <= 4 * error


def test_simulate_at_a_binding_limit_answers_from_the_replay(dev_run, tmp_path):
    seen = set()
    for seed in range(12):
        proc = dev_run("simulate", "--base-unit", "1", *SMALL, "--max-bet", "3", "--seed", str(seed), "--json",
                       "--data-dir", tmp_path)
        assert proc.returncode == 0
        answer = json.loads(proc.stdout)
        if answer["stop_reason"] == "table limit":
            assert (answer["source"], answer["answer"]) == ("replay", None)
            assert answer["strategy_answer"] in ("yes", "no")    # the simulator played on without a limit
        else:
            assert (answer["source"], answer["answer"]) == ("strategy", answer["strategy_answer"])
        seen.add(answer["source"])
    assert seen == {"replay", "strategy"}


@pytest.mark.parametrize("by", ["chance", "loss"])
def test_best_unit_ranks_every_chip_and_keeps_the_strategys_pick(by):
    answer, stderr = answer_of("best-unit", *SMALL, "--seed", "8", "--by", by)
    assert stderr == "Please wait while calculating the optimal base unit ...\n"
    rows = answer["ranking"]
    assert [row["chip"] for row in rows] == [0.1, 0.5, 0.2, 1, 2, 5] if by == "chance" else len(rows) == 6
    assert answer["too_large"] == [25, 100, 500] and answer["best"] == rows[0]["chip"]
    pick = answer["strategy_pick"]
    for row in rows:    # each chip's estimate as the search made it
        assert row["source"] == "strategy" and row["strategy_p_goal"] == row["p_goal"]
        assert abs(row["p_goal"] - odds(row["chip"], 100, 10, 60)["p_goal"]) <= 4 * row["standard_error"]
    key = (lambda row: -row["p_goal"]) if by == "chance" else (lambda row: row["cost"]["expected_loss"])
    assert rows == sorted(rows, key=key)
    if by == "chance":
        assert (pick["chip"], pick["p_goal"]) == (rows[0]["chip"], rows[0]["p_goal"])
    text = run_driver("best-unit", *SMALL, "--seed", "8", "--by", by).stdout
    definition = {"chance": "the highest chance of reaching the goal", "loss": "the lowest expected loss per session"}
    assert f"best: {definition[by]} (ties: the host's order of chips)" in text
    assert re.search(r"^ +1 +\d+\.\d\d USD +\d+\.\d\d% ± \d\.\d\d% +strategy +\d+\.\d\d USD +\d+\.\d\d USD +2\.70%$",
                     text, re.M), text


def test_the_search_gets_its_own_estimate_back(vt, dev_run, tmp_path):
    original = vt.Velmar_Trune_Percentage
    assert dev_run("best-unit", *SMALL, "--seed", "1", "--data-dir", tmp_path).returncode == 0
    assert vt.Velmar_Trune_Percentage is original


def test_a_drawn_seed_is_printed_and_replays_the_answer():
    first = run_driver("simulate", *SMALL)
    seed = re.search(r", seed (\d+)$", first.stdout.splitlines()[0]).group(1)
    again = run_driver("simulate", *SMALL, "--seed", seed)
    assert first.returncode == again.returncode == 0 and again.stdout == first.stdout
