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


DEFAULTS_BEST = [0.5, 0.2, 0.1, 1, 2, 5, 25]      # the demo's chips by their exact chance of the goal


def check_cost(cost, balance):
    """What a session costs, as the exact odds give it: endings adding up to 1, the expected loss from the
    expected final balance, the house's share of the amount staked (1/37 with whole-cent stakes), and a
    session's length: its spins, the rounds and the spins waited, 30 s of table time each."""
    assert math.fsum(cost[key] for key in ENDINGS) == pytest.approx(1)
    assert all(0 <= cost[key] <= 1 for key in ENDINGS)
    assert cost["expected_loss"] == pytest.approx(balance - cost["expected_final_balance"])
    assert cost["house_share"] == pytest.approx(cost["expected_loss"] / cost["expected_staked"])
    assert cost["house_share"] == pytest.approx(1 / 37, rel=1e-6)
    assert cost["expected_spins"] > cost["expected_rounds"] > 0
    assert cost["expected_table_seconds"] == 30 * cost["expected_spins"]


@pytest.mark.parametrize("command", [["simulate", "--base-unit", "1"], ["probability", "--base-unit", "1"],
                                     ["best-unit"], ["best-unit", "--exact"], ["odds", "--base-unit", "1"]])
@pytest.mark.parametrize("option", ["1", "2"])
def test_every_offline_command_answers_in_one_json_object(command, option):
    answer, stderr = answer_of(*command, *SMALL, "--option", option)
    assert (answer["version"], answer["command"]) == (2, command[0])
    assert answer["inputs"] | {"option": int(option), "max_bet": 500, "currency": "USD", "wait": 2} == answer["inputs"]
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
    # chip 100 reaches the goal far less often at the demo casino's limit; chip 500 cannot place its first round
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
    assert "table limit 500.00 USD (compared with a quarter of each round's stake)" in text
    assert "cannot play 500.00 USD: its first round's quarter (1,000.00 USD) is above the table limit (500.00 USD)" \
        in text
    assert re.search(r"^ +\d+ +100\.00 USD +72\.67% +exact ", text, re.M), text


# A chip whose first round cannot be placed is listed with the reason, never ranked or named best; where the
# strategy's own search picks it, the answer says so.
@pytest.mark.parametrize("args, unable", [
    ([], {100: "its first round (800.00 USD) breaks the loss limit (500.00 USD)"}),
    (["--max-bet", "20"], {25: "its first round's quarter (50.00 USD) is above the table limit (20.00 USD)",
                           100: "its first round (800.00 USD) breaks the loss limit (500.00 USD)"}),
    (["--balance", "100", "--goal", "100", "--max-loss", "1000"],
     {25: "its first round (200.00 USD) is larger than the balance (100.00 USD)",
      100: "its first round (800.00 USD) is larger than the balance (100.00 USD)"}),
])
@pytest.mark.parametrize("mode", [["--by", "loss"], ["--by", "loss", "--exact"], ["--by", "chance"]])
def test_a_chip_that_cannot_place_its_first_round_is_never_ranked(args, unable, mode):
    answer, _ = answer_of("best-unit", *args, *mode, "--seed", "4")
    ranked = [row["chip"] for row in answer["ranking"]]
    assert answer["cannot_play"] == [{"chip": chip, "reason": reason} for chip, reason in unable.items()]
    assert not set(unable) & {*ranked, answer["best"]} and answer["best"] == ranked[0]
    text = run_driver("best-unit", *args, *mode, "--seed", "4").stdout
    for chip, reason in unable.items():
        assert f"cannot play {chip:.2f} USD: {reason}\n" in text
        assert not re.search(rf"^ +\d+ +{chip:.2f} USD ", text, re.M)
    assert text.splitlines()[-1].startswith(f"best base unit: {ranked[0]:.2f} USD (")


def test_the_strategys_pick_is_said_to_be_unplayable_where_it_is():
    amounts = ["--balance", "100000", "--goal", "1000", "--max-loss", "100000", "--max-bet", "20", "--seed", "1"]
    answer, _ = answer_of("best-unit", *amounts)
    pick = answer["strategy_pick"]
    reason = "its first round's quarter (50.00 USD) is above the table limit (20.00 USD)"
    assert (pick["chip"], pick["cannot_play"]) == (25, reason) and answer["best"] != 25
    assert pick["standard_error"] == pytest.approx(math.sqrt(pick["p_goal"] * (1 - pick["p_goal"]) / 10000))
    text = run_driver("best-unit", *amounts).stdout
    assert re.search(r"^the strategy's own pick, by its 10,000-play estimates \(option 1, no table limit\): 25\.00 USD "
                     rf"\(\d+\.\d\d% ± \d\.\d\d%\); it cannot play at this table: {re.escape(reason)}$", text, re.M)


def test_exact_figures_lead_and_the_ranking_is_the_same_for_every_seed():
    rankings = [[row["chip"] for row in answer_of("best-unit", "--seed", str(seed))[0]["ranking"]]
                for seed in range(1, 6)]
    assert rankings == [DEFAULTS_BEST] * 5
    exact = odds(1, 1000, 100, 500, 1, 500)
    answer, _ = answer_of("probability", "--seed", "1")
    exact_answer, _ = answer_of("odds", "--wait", "2")
    assert abs(answer["p_goal"] - exact_answer["p_goal"]) <= 1e-12
    assert exact_answer["expected_spins"] > exact_answer["expected_rounds"] == exact["expected_rounds"]
    assert (answer["p_goal"], answer["standard_error"], answer["source"]) == (exact["p_goal"], None, "exact")
    estimate, error = answer["strategy_p_goal"], answer["strategy_standard_error"]
    assert estimate != answer["p_goal"] and error == pytest.approx(math.sqrt(estimate * (1 - estimate) / 10000))
    assert abs(estimate - exact["p_goal"]) <= 4 * error
    lines = run_driver("probability", "--seed", "1").stdout.splitlines()
    assert lines[1:3] == ["chance of reaching the goal: 77.50%, from the exact computation",
                          f"  the strategy's 10,000-play estimate (option 1, no table limit): {100 * estimate:.2f}% ± "
                          f"{100 * error:.2f}%"]


def test_where_the_exact_odds_are_refused_an_estimate_answers_and_says_why():
    amounts = ["--option", "2", "--base-unit", "0.01", "--balance", "2000", "--goal", "5", "--max-loss", "2000"]
    answer, _ = answer_of("probability", *amounts, "--seed", "2", env={"VELMAR_ODDS_MAX_MB": "1"})
    assert (answer["source"], answer["cost"]) == ("replay", None)
    assert answer["cost_refused"].startswith("the exact odds cannot be worked out within their memory: it would need "
                                             "about ")
    assert answer["cost_refused"].endswith("; choose a smaller goal or loss limit relative to the base unit")
    p, error = odds(0.01, 2000, 5, 2000, 2, 500)["p_goal"], answer["standard_error"]
    assert error == pytest.approx(math.sqrt(answer["p_goal"] * (1 - answer["p_goal"]) / 10000))
    assert abs(answer["p_goal"] - p) <= 4 * error
    # where the strategy's estimate plays the table (option 1, no limit), it answers; sub-cent units are advised
    answer, _ = answer_of("probability", "--base-unit", "0.005", "--balance", "2000", "--goal", "5", "--max-loss",
                          "2000", "--max-bet", "none", "--seed", "2", env={"VELMAR_ODDS_MAX_MB": "1"})
    assert (answer["source"], answer["p_goal"]) == ("strategy", answer["strategy_p_goal"])
    assert answer["cost_refused"].endswith(", a base unit of whole cents")
    assert "()" not in answer["cost_refused"] and "Velmar_Trune" not in answer["cost_refused"]


def test_simulate_at_a_binding_limit_answers_from_the_replay(dev_run):
    seen = set()
    for seed in range(12):
        proc = dev_run("simulate", "--base-unit", "1", *SMALL, "--max-bet", "3", "--seed", str(seed), "--json")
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
def test_best_unit_ranks_every_chip_and_keeps_the_strategys_estimates(by):
    answer, stderr = answer_of("best-unit", *SMALL, "--seed", "8", "--by", by)
    assert stderr == "Please wait while calculating the optimal base unit ...\n"
    rows = answer["ranking"]
    assert answer["too_large"] == [25, 100, 500] and answer["best"] == rows[0]["chip"] and len(rows) == 6
    pick = answer["strategy_pick"]
    for row in rows:    # each chip's exact chance, and its estimate as the search made it
        assert (row["source"], row["p_goal"], row["standard_error"]) == ("exact", row["cost"]["p_goal"], None)
        assert row["p_goal"] == odds(row["chip"], 100, 10, 60, 1, 500)["p_goal"]
        assert abs(row["strategy_p_goal"] - row["p_goal"]) <= 4 * row["strategy_standard_error"]
    key = (lambda row: -row["p_goal"]) if by == "chance" else (lambda row: row["cost"]["expected_loss"])
    assert rows == sorted(rows, key=key)
    assert pick["p_goal"] == max(row["strategy_p_goal"] for row in rows)
    text = run_driver("best-unit", *SMALL, "--seed", "8", "--by", by).stdout
    definition = {"chance": "the highest chance of reaching the goal", "loss": "the lowest expected loss per session"}
    assert f"best: {definition[by]} (ties: the host's order of chips)" in text
    assert re.search(r"^ +1 +\d+\.\d\d USD +\d+\.\d\d% +exact +\d+\.\d\d USD +\d+\.\d\d USD +2\.70% +\d+\.\d "
                     r"+\d+\.\d\d% ± \d\.\d\d%$", text, re.M), text


def test_the_search_gets_its_own_estimate_back(vt, dev_run):
    original = vt.Velmar_Trune_Percentage
    assert dev_run("best-unit", *SMALL, "--seed", "1").returncode == 0
    assert vt.Velmar_Trune_Percentage is original


def test_a_drawn_seed_is_printed_and_replays_the_answer():
    first = run_driver("simulate", *SMALL)
    seed = re.search(r", seed (\d+)$", first.stdout.splitlines()[0]).group(1)
    again = run_driver("simulate", *SMALL, "--seed", seed)
    assert first.returncode == again.returncode == 0 and again.stdout == first.stdout


@pytest.mark.parametrize("command", ["simulate", "probability", "best-unit", "odds"])
@pytest.mark.parametrize("option", ["--data-dir=here", "--table=Table 2"])
def test_the_offline_answers_take_no_option_they_would_ignore(dev_run, command, option):
    proc = dev_run(command, option)
    assert (proc.returncode, proc.stdout) == (2, "")
    assert f"unrecognized arguments: {option}" in proc.stderr


# Where the N sessions' total is refused, the one session's answer stands (exit 0) and the refusal names the most
# sessions that fit, which the exact odds then work out, one more being refused.
@pytest.mark.parametrize("room", [5, 20])
def test_a_refused_sessions_total_keeps_the_one_session_answer_and_says_how_many_fit(dev_run, monkeypatch,
                                                                                     odds_budget, room):
    amounts = ["--base-unit", "0.01", "--balance", "500", "--goal", "50", "--max-loss", "500"]
    env = {"VELMAR_ODDS_MAX_MB": odds_budget(room)}
    proc = dev_run("odds", *amounts, "--sessions", "500", env=env)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[1].startswith("  each ending (exact computation): goal reached ")
    named = re.fullmatch(r"500 independent sessions: not worked out: their total does not fit in the exact odds' "
                         r"memory \(it would need about \d+ MB, more than the \d+ MB left of the \d+ MB budget\); "
                         r"at most (\d+) sessions fit \(--sessions \1\)", lines[-1])
    assert named, lines[-1]
    fit = int(named.group(1))
    assert 1 <= fit < 500
    answer = json.loads(dev_run("odds", *amounts, "--sessions", "500", "--json", env=env).stdout)
    assert (answer["sessions"], answer["sessions_fit"], answer["p_behind"]) == (500, fit, None)
    assert answer["sessions_refused"] == lines[-1].split("not worked out: ")[1]
    assert answer["p_goal"] == odds(0.01, 500, 50, 500, 1, 500)["p_goal"]
    monkeypatch.setenv("VELMAR_ODDS_MAX_MB", env["VELMAR_ODDS_MAX_MB"])
    Velmar_Trune_Odds.sessions(fit, 0.01, 500, 50, 500, 1, 500)
    with pytest.raises(ValueError, match="within its memory"):
        Velmar_Trune_Odds.sessions(fit + 1, 0.01, 500, 50, 500, 1, 500)


def test_refusals_say_what_to_change_in_the_commands_words(dev_run, odds_budget):
    # one session's final balances do not fit (they take 15 MB beside the interpreter, the odds 6): no number
    # of sessions does
    amounts = ["--base-unit", "0.01", "--balance", "3000", "--goal", "3000", "--max-loss", "3000"]
    proc = dev_run("odds", *amounts, "--sessions", "2", "--json", env={"VELMAR_ODDS_MAX_MB": odds_budget(9)})
    answer = json.loads(proc.stdout)
    assert (proc.returncode, answer["sessions_fit"]) == (0, 0) and answer["p_goal"] > 0
    assert answer["sessions_refused"].startswith("the exact odds cannot work out one session's final balances within "
                                                 "their memory (")
    assert answer["sessions_refused"].endswith("): choose a smaller goal or loss limit relative to the base unit")
    # the one session refused: nothing to answer, and the advice names no module function
    amounts = ["--option", "2", "--base-unit", "0.01", "--balance", "2000", "--goal", "5", "--max-loss", "2000"]
    proc = dev_run("odds", *amounts, env={"VELMAR_ODDS_MAX_MB": odds_budget(1)})
    assert (proc.returncode, proc.stdout) == (1, "")
    assert re.fullmatch(r"dev/run: error: the exact odds cannot be worked out within their memory: it would need "
                        r"about \d+ MB, more than the \d+ MB left of the \d+ MB budget; choose a smaller goal or "
                        r"loss limit relative to the base unit, or ask 'dev/run probability' for an estimate\n", proc.stderr)


def test_the_table_limit_is_said_in_the_players_words_where_it_is_set(capsys):
    import command_table
    import front_end

    compared = ("a quarter of each round's stake, rounded to cents: twice the stake on each number with option 1, "
                "the stake on each split with option 2")
    for command in command_table.COMMANDS:
        with pytest.raises(SystemExit):
            command_table.parse([command, "--help"])
        shown = " ".join(capsys.readouterr().out.split())
        assert f"--max-bet AMOUNT the table limit, compared with {compared}; none: no limit" in shown, command
    facts = front_end.session_facts(command_table.parse(["frontend", "--max-bet", "20"]))
    assert facts["amounts"]["table limit"] == f"20.00 USD, compared with {compared}"
    doc = " ".join(Velmar_Trune_Odds.odds.__doc__.split())
    assert ("max_bet: the table limit, compared with a quarter of each round's stake rounded to cents (twice the "
            "stake on each number with option 1, the stake on each split with option 2; None: no limit)") in doc


# ---- rounds, spins and table time

class NoRecords:
    """Records that keep nothing: the sessions below are counted, not stored."""

    def save_balance(self, values):
        pass

    def save_data(self, record):
        pass

    def send_email(self, *details, **sender):
        pass


# Statistical: the offline answers' expected spins against live sessions on the simulated table, whose history
# before the session is random spins of its wheel. Each session's spins are its table's; the mean of 2000 must
# lie within 4 standard errors of the expected spins (a chance of about 1 in 16,000 to fail for a right figure,
# the same every run: the tables' seeds are fixed).
@pytest.mark.statistical
@pytest.mark.parametrize("casino, option, wait", [("Demo", "1", 2), ("Stake_us", "2", 3)])
def test_expected_spins_are_what_live_sessions_spend(vt, dev_run, monkeypatch, casino, option, wait):
    import contextlib
    import io
    import statistics

    import Rotamat

    amounts = dict(base_unit=1, balance=100, goal=30, max_loss=100)
    answer = json.loads(dev_run("odds", *(f"--{k.replace('_', '-')}={v}" for k, v in amounts.items()),
                                "--casino", casino, "--option", option, "--wait", wait, "--max-bet", "none",
                                "--json").stdout)
    monkeypatch.setattr(Rotamat, "_table", None)
    monkeypatch.setattr(Rotamat, "_store", NoRecords())
    spins, rounds = [], []
    for seed in range(2000):
        table = Rotamat.configure(casino=casino, name="Table 1", balance=amounts["balance"], seed=seed,
                                  limits=(0.1, math.inf))
        vt.time = table.clock
        with contextlib.redirect_stdout(io.StringIO()):
            vt.Velmar_Trune_Strategy(casino, "Table 1", "USD", *amounts.values(), [f"option {option}", wait],
                                     "player@example.com", 1, False)
        spins.append(len(table.spins))
        rounds.append(sum(1 for spin in table.spins if spin.stake))
        assert table.clock.now() == 30 * spins[-1]          # the table's time: 30 s a spin
    for counted, expected in ((spins, answer["expected_spins"]), (rounds, answer["expected_rounds"])):
        error = statistics.stdev(counted) / math.sqrt(len(counted))
        assert abs(statistics.mean(counted) - expected) <= 4 * error, (statistics.mean(counted), expected, error)
    assert answer["expected_spins"] > answer["expected_rounds"] + wait       # the waits count
    assert answer["expected_table_seconds"] == 30 * answer["expected_spins"]


@pytest.mark.statistical
@pytest.mark.parametrize("casino", ["Demo", "Stake_us"])
@pytest.mark.parametrize("wait", [1, 3])
def test_the_waits_drawn_follow_the_wait_rule(casino, wait):
    """Statistical: one session's waits as simulate draws them, against the expected waits (4 standard errors)."""
    import random
    import statistics

    import table_time

    rng = random.Random(f"{casino} {wait}")
    for results, expected in (([0], table_time.first_wait(wait, casino)),
                              ([8, 0], table_time.first_wait(wait, casino) + table_time.wait_after_win(wait)),
                              ([8], table_time.first_wait(wait, casino))):      # no wait after the last round
        drawn = [table_time.drawn_waits(rng, results, wait, casino) for _ in range(20000)]
        error = statistics.stdev(drawn) / math.sqrt(len(drawn))
        assert abs(statistics.mean(drawn) - expected) <= 4 * error, (results, statistics.mean(drawn), expected)


def test_simulate_tells_rounds_from_spins_and_keeps_the_strategys_answer(dev_run):
    def simulated(seed, wait):
        return json.loads(dev_run("simulate", *SMALL, "--seed", seed, "--wait", wait, "--json").stdout)

    more = 0
    for seed in range(1, 6):
        waited = simulated(seed, 3)
        unwaited = simulated(seed, 0)
        keys = ("answer", "final_balance", "rounds", "stop_reason", "strategy_answer")
        assert {key: waited[key] for key in keys} == {key: unwaited[key] for key in keys}
        assert unwaited["spins"] == unwaited["rounds"] and waited["spins"] >= waited["rounds"]
        assert waited["table_seconds"] == 30 * waited["spins"]
        more += waited["spins"] > waited["rounds"]
    assert more >= 1
    waited = simulated(1, 3)
    lines = dev_run("simulate", *SMALL, "--seed", "1", "--wait", "3").stdout.splitlines()
    assert re.fullmatch(rf"one play-through: (reached the goal|stopped at the loss limit) after {waited['rounds']} "
                        rf"rounds, {waited['spins']} spins \(\d:\d\d:\d\d table time\), final balance [\d,.]+ USD",
                        lines[1]), lines[1]
    assert lines[2] == f"  from the strategy's own simulator, which answered {waited['strategy_answer']!r}"
    for line in lines:      # no bare answer: each says what it means
        assert not re.search(r"(^|: )(yes|no|none|None)\b", line), line


def test_no_round_placed_is_said_in_every_answer(dev_run):
    reason = "its first round (800.00 USD) breaks the loss limit (500.00 USD)"
    simulated = dev_run("simulate", "--base-unit", "100", "--seed", "1").stdout
    assert f"one play-through: no round placed, {reason}; final balance 1,000.00 USD\n" in simulated
    for command in (["probability", "--seed", "1"], ["odds"]):
        text = dev_run(*command, "--base-unit", "100").stdout
        assert f"  no round can be placed with this base unit: {reason}\n" in text
        assert "its expected length: 0.00 rounds, 0.00 spins, 0:00:00 table time" in text
    answer = json.loads(dev_run("odds", "--base-unit", "100", "--json").stdout)
    assert (answer["cannot_play"], answer["expected_rounds"], answer["expected_spins"]) == (reason, 0, 0)
