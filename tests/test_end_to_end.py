"""Live play end to end on the simulated table: the money, the records, the report, the window, the command."""

import email
import email.policy
import json
import mailbox
import itertools
import os
import re
import shutil
import socket
import subprocess
import time
import types
import urllib.error
import urllib.request
from decimal import Decimal
from pathlib import Path

import pytest

import formats
import Live_Graph
import odds_report
import Rotamat
import records
import svg_check
from conftest import (ARTIFACTS, BUILD, CHILD_PROGRAMS, child_env, run_child, run_driver, start_child, start_driver,
                      svg_to_png)
from Rotamat import cents
from strategy_terms import ENDINGS

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host

CASINO, TABLE, TO_ADDR = "Demo", "Table 1", "player@example.com"
STRAIGHTS = {("straight", n) for n in (8, 11, 17, 20, 27, 30, 31, 34)}
SPLITS = {("split", 8, 11), ("split", 17, 20), ("split", 27, 30), ("split", 31, 34)}
QUIET_HISTORY = [5] * 20        # no strategy number among the latest results: a first scan ends at once


# ------------------------------------------------------ sessions in process

@pytest.fixture
def host(vt, tmp_path, monkeypatch):
    """The simulated host for in-process sessions: records in tmp_path, the chart as SVG."""
    monkeypatch.setattr(Rotamat, "_table", None)
    store = Rotamat.use_records(records.Records(records.Config(data_dir=tmp_path / "data")))
    monkeypatch.setattr(Rotamat, "_store", store)
    monkeypatch.setattr(Live_Graph, "settings", {"mode": "svg", "linger": 0, "chart_dir": str(tmp_path / "charts")})
    monkeypatch.setattr(Live_Graph, "last_graph", None)
    return types.SimpleNamespace(vt=vt, store=store)


def play(host, option, *, results=(), seed=None, casino=CASINO, base_unit=1, balance=100, goal=50, max_loss=100,
         wait=0, max_bet=None, history=QUIET_HISTORY):
    """One live session on a fresh table. Every drawing of the window is checked against the table."""
    limits = (0.1, max_bet) if max_bet is not None else None
    table = Rotamat.configure(casino=casino, name=TABLE, balance=balance, results=results, seed=seed,
                              history=history, limits=limits)
    host.vt.time = table.clock
    drawings = []

    class CheckedGraph(Live_Graph.LiveGraph):
        def update_graph(self, name, xs, ys, stake):
            # a drawing comes before the round's chips: the table holds none, and its account is the strategy's
            drawings.append(dict(spin=xs[-1], strategy=ys[-1], table=table.balance, on_layout=table.on_layout(),
                                 stake=stake))
            super().update_graph(name, xs, ys, stake)

    host.vt.Live_Graph = types.SimpleNamespace(LiveGraph=CheckedGraph)
    host.vt.Velmar_Trune_Strategy(casino, TABLE, "USD", base_unit, balance, goal, max_loss, [option, wait], TO_ADDR,
                                  1, True)
    sessions = host.store.sessions()
    assert len(sessions) == 1
    return table, drawings, sessions[0]


def assert_table_and_strategy_agree(table, drawings, session):
    assert [e for e in table.events if e[1] == "refused"] == []
    assert drawings, "the window was never drawn"
    for drawing in drawings:
        assert cents(drawing["strategy"]) == drawing["table"], drawing
        assert drawing["on_layout"] == 0, drawing
    assert [cents(b) for b in session["curve_balances"]] == table.account_by_round()
    assert cents(session["final_balance"]) == table.balance
    staked = [spin.stake for spin in table.spins if spin.stake]
    announced = [cents(d["stake"]) for d in drawings[1:-1]]      # the opening and closing drawings carry 0
    assert announced == staked[1:]                               # the first round is not drawn before it is placed


OUTCOMES = [
    # option,   outcome,      results,                   stakes,                          settings
    ("option 1", "Won", [0, 17, 3, 20], [8, 8, 8], dict(wait=1, goal=40)),
    ("option 1", "Lost", [0, 0, 0], [8, 8, 8], dict(max_loss=30)),
    ("option 1", "Tied", [17, 0, 17, 0, 0, 0, 0, 0], [8] * 7 + [16], dict(max_loss=8, goal=100)),
    ("option 1", "Table Limit", [0, 0, 0, 0], [8, 8, 8, 8], dict(max_bet=2)),
    ("option 2", "Won", [0, 8, 3, 31], [4, 4, 4], dict(wait=1, goal=20)),
    ("option 2", "Lost", [0, 0, 0], [4, 4, 4], dict(max_loss=14)),
    ("option 2", "Tied", [8, 0, 8, 0, 0, 0, 0, 0], [4] * 7 + [8], dict(max_loss=4, goal=100)),
    ("option 2", "Table Limit", [0, 0, 0, 0], [4, 4, 4, 4], dict(max_bet=1)),
]


@pytest.mark.parametrize("option, outcome, results, stakes, settings", OUTCOMES,
                         ids=[f"{o[0]}-{o[1]}" for o in OUTCOMES])
def test_session_ends_in_each_outcome_with_the_table_agreeing(host, option, outcome, results, stakes, settings):
    table, drawings, session = play(host, option, results=results, **settings)
    assert session["outcome"] == outcome
    assert_table_and_strategy_agree(table, drawings, session)
    staked = [spin for spin in table.spins if spin.stake]
    assert [spin.stake for spin in staked] == [cents(s) for s in stakes]
    assert [spin.result for spin in staked] == [r for r in results if r != 3]   # 3 only ever ends a scan
    layout = STRAIGHTS if option == "option 1" else SPLITS
    for spin in staked:
        assert {e.position for e in table.ledger if e.spin == spin.number and e.action in ("paid", "lost")} == layout
    assert (session["casino"], session["strategy"], session["base_unit"], session["initial_balance"],
            session["goal"]) == (CASINO, "Velmar Trune", 1, 100, settings.get("goal", 50))
    assert type(session["record"][6]) is int                     # the record as the strategy gave it
    assert Live_Graph.last_graph.chart_path.exists()
    assert host.store.deliveries[-1].via == "outbox"


@pytest.mark.parametrize("option, casino, base_unit, seed", [
    ("option 1", "Demo", 1, 11),        # a long losing run: plans with the double button
    ("option 2", "Stake_us", 0.5, 5),   # float amounts; no chip goes on black while waiting
    ("option 1", "Demo", 0.1, 3),
])
def test_longer_sessions_on_random_spins_keep_the_books_straight(host, option, casino, base_unit, seed):
    table, drawings, session = play(host, option, seed=seed, casino=casino, base_unit=base_unit, balance=1000,
                                    goal=60 * base_unit, max_loss=500 * base_unit, wait=2, history=None)
    assert_table_and_strategy_agree(table, drawings, session)
    assert len(session["curve_balances"]) > 10
    actions = {e.action for e in table.ledger}
    black = [e for e in table.ledger if e.position == ("black",)]
    if casino == "Stake_us":
        assert black == []
        assert isinstance(session["record"][6], float)
    else:
        assert black and "undo" in actions        # the waiting spins: a chip on black, taken back
    if seed == 11:
        assert "double" in actions


# ------------------------------------------------------------- the command

def stored_sessions(data_dir):
    return records.Records(records.Config(data_dir=Path(data_dir) / "Quorvane_Roulette")).sessions()


def output_paths(stderr):
    """Where the host said the files went (its messages are on standard error)."""
    found = {}
    for key in ("records", "report", "chart"):
        match = re.search(rf"^{key}: (?:.* )?(/\S+)", stderr, re.M)
        found[key] = Path(match.group(1)) if match else None
    return found


ROUND_LINE = re.compile(r"^spin +(\d+) +result +(\d+) +(?:stake +([\d,.]+)|no bet) +balance +([\d,.]+) USD$", re.M)


def test_play_prints_each_round_then_the_outcome_and_where_everything_went(tmp_path):
    proc = run_driver("play", "--data-dir", "data", "--pace", 0, "--seed", 7, "--wait", 2, cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    rounds = ROUND_LINE.findall(proc.stdout)
    assert len(rounds) > 5 and [int(r[0]) for r in rounds] == list(range(1, len(rounds) + 1))
    session, = stored_sessions(tmp_path / "data")           # a relative --data-dir is the caller's
    last_balance = Decimal(rounds[-1][3].replace(",", ""))
    assert cents(session["final_balance"]) == last_balance
    staked = [r for r in rounds if r[2]]
    assert (f"outcome: Won (goal reached), final balance 1,100.00 USD (table ledger 1,100.00 USD), "
            f"{len(staked)} rounds, {len(rounds)} spins in {formats.format_time(session['table_seconds'])} table time "
            f"({session['wall_seconds']:.1f} s wall clock)\n") in proc.stdout
    assert "ledger: the table's account agrees with the strategy's after every round" in proc.stdout
    assert proc.stdout.startswith("option 1\n")               # the strategy's own line
    # results on standard output, the host's own messages on standard error
    assert "Velmar Trune at Demo / Table 1 (USD): option 1, waiting for 2 spins, base unit 1.00 USD, " \
           "balance 1,000.00 USD, goal 100.00 USD, loss limit 500.00 USD, wheel seed 7\n" in proc.stderr
    for key in ("records:", "report:", "chart:", "Velmar Trune at"):
        assert key not in proc.stdout
    paths = output_paths(proc.stderr)
    assert paths["records"] == tmp_path / "data" / "Quorvane_Roulette" / "sessions.sqlite3"
    assert paths["report"].suffix == ".eml" and paths["report"].exists()
    assert paths["chart"].suffix == ".svg" and paths["chart"].exists()
    # the row keeps the host's own configuration beside the strategy's record
    assert {k: session[k] for k in ("currency", "table_name", "option", "wait", "max_loss", "max_bet", "seed",
                                    "stop_reason", "rounds", "spins")} == dict(
        currency="USD", table_name="Table 1", option=1, wait=2, max_loss=500, max_bet=500, seed=7,
        stop_reason="goal reached", rounds=len(staked), spins=len(rounds))
    # table time is 30 s a spin, whatever the pace; the record's own duration says the same
    assert session["table_seconds"] == 30 * len(rounds) and session["wall_seconds"] >= 0
    assert session["record"][1:] == ["Demo", "Velmar Trune", 1, 1000, 100, 1100, "Won",
                                     formats.format_time(session["table_seconds"])]
    assert re.fullmatch(r"\d\d/\d\d/\d{4}", session["record"][0])


# Why play stopped: the host works it out from its ledger and settings.
STOPS = [
    # arguments,                                        outcome line starts
    (["--seed", 7], "outcome: Won (goal reached), "),
    (["--max-loss", 5], "outcome: Tied (loss limit), final balance 1,000.00 USD (table ledger 1,000.00 USD), "
                        "0 rounds"),
    (["--max-bet", 1], "outcome: Tied (table limit), final balance 1,000.00 USD (table ledger 1,000.00 USD), "
                       "0 rounds"),
    # the strategy names this ending itself: the host says what was compared
    (["--balance", "100000", "--goal", "1000", "--max-loss", "100000", "--base-unit", "100", "--seed", "4"],
     "outcome: Table Limit (next stake / 4 above 500.00 USD), final balance 93,600.00 USD"),
    (["--goal", 0], "outcome: Won (goal reached), final balance 1,000.00 USD (table ledger 1,000.00 USD), 0 rounds"),
    # 27 losses in a row at base unit 0.1 (a loss limit with room for all 1,709.60 of the stakes)
    (["--base-unit", 0.1, "--balance", 2000, "--max-loss", 2000, "--goal", 100000, "--seed", 20, "--wait", 0],
     "outcome: Lost (progression ran out), final balance 313.60 USD (table ledger 313.60 USD), 55 rounds"),
    # the first stake (200) is above the balance: no bet is made at all
    (["--balance", 100, "--base-unit", 25], "outcome: Tied (stake larger than the balance), final balance "
                                            "100.00 USD (table ledger 100.00 USD), 0 rounds"),
    # a loss limit above the balance: play stops at the first stake the balance cannot pay
    (["--balance", 100, "--base-unit", 5, "--max-loss", 1000, "--goal", 1000, "--seed", 1, "--wait", 0],
     "outcome: Lost (stake larger than the balance), final balance 80.00 USD (table ledger 80.00 USD), 20 rounds"),
]


@pytest.mark.parametrize("args, outcome", STOPS, ids=[" ".join(map(str, a)) for a, _ in STOPS])
def test_the_outcome_says_why_play_stopped(tmp_path, args, outcome):
    proc = run_driver("--data-dir", tmp_path, "--pace", 0, "--stats", "off", *args)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert re.search(rf"^{re.escape(outcome)}", proc.stdout, re.M), proc.stdout
    assert "ledger: the table's account agrees with the strategy's after every round" in proc.stdout
    if "--max-loss" in args and 1000 in args:
        assert ("note: the loss limit 1,000.00 USD is above the balance 100.00 USD: play will stop when a stake "
                "is larger than the balance\n") in proc.stderr
    assert [e for e in proc.stderr.splitlines() if e.startswith("table: refused")] == []


def test_without_a_table_limit_the_table_takes_any_stake(dev_run, tmp_path):
    import command_table
    import front_end

    # at the casino's limit (500) this session stops before round 7, whose quarter (600) is above it
    proc = dev_run("--data-dir", tmp_path, "--pace", 0, "--stats", "off", "--balance", 100000, "--goal", 800,
                   "--max-loss", 100000, "--base-unit", 100, "--seed", 5, "--max-bet", "none")
    assert proc.returncode == 0, proc.stderr
    assert "outcome: Won (goal reached), final balance 100,800.00 USD (table ledger 100,800.00 USD)" in proc.stdout
    assert [e for e in proc.stderr.splitlines() if e.startswith("table: refused")] == []
    stakes = [Decimal(r[2].replace(",", "")) for r in ROUND_LINE.findall(proc.stdout) if r[2]]
    assert max(stakes) / 8 > 500                 # more than the casino takes on one number
    session, = stored_sessions(tmp_path)
    assert (session["max_bet"], session["rounds"], session["stop_reason"]) == (None, len(stakes), "goal reached")
    facts = front_end.session_facts(command_table.parse(["frontend", "--max-bet", "none"]))
    assert facts["amounts"]["table limit"] == "none: the table takes any stake"


def test_same_seed_same_session(tmp_path):
    first = run_driver("--data-dir", tmp_path / "a", "--pace", 0, "--seed", 21, "--option", 2, "--stats", "off")
    second = run_driver("--data-dir", tmp_path / "b", "--pace", 0, "--seed", 21, "--option", 2, "--stats", "off")
    assert first.returncode == second.returncode == 0, first.stderr + second.stderr
    assert ROUND_LINE.findall(first.stdout) == ROUND_LINE.findall(second.stdout) != []
    assert "chart:" not in first.stdout                       # no window asked for: none made


@pytest.mark.parametrize("args, wait, answer", [
    (["simulate", "--seed", 3], "",
     r"^one play-through: .+ after \d+ rounds, \d+ spins \(\d:\d\d:\d\d table time\), final balance [\d,]+\.\d\d USD$"),
    (["probability", "--seed", 3, "--base-unit", 5], "Please wait while calculating the probability ...\n",
     r"^chance of reaching the goal: \d+\.\d\d%, from the exact computation\n  the strategy's 10,000-play "
     r"estimate \(option 1, no table limit\): \d+\.\d\d% ± \d+\.\d\d%$"),
    (["best-unit", "--seed", 3, "--balance", 100, "--goal", 10, "--max-loss", 60],
     "Please wait while calculating the optimal base unit ...\n",
     r"^best base unit: (0\.10|0\.20|0\.50|1\.00|2\.00|5\.00) USD \(the highest chance of reaching the goal\)$"),
])
def test_offline_tools_keep_the_modules_waiting_lines_off_the_answer(args, wait, answer):
    proc = run_driver(*args)
    assert proc.returncode == 0, proc.stderr
    assert re.search(answer, proc.stdout.strip(), re.M), proc.stdout
    assert proc.stderr == wait and "Please wait" not in proc.stdout
    assert run_driver(*args).stdout == proc.stdout             # seeded: the same answer again


def test_simulate_reports_the_play_through_it_replayed():
    # base unit 1, balance 100, goal 50, loss limit 16: two stakes of 8, then the third would cross the limit
    # unless a win comes first; whichever way, the balance and spin count are the replay of the same draws
    proc = run_driver("simulate", "--seed", 5, "--balance", 100, "--goal", 28, "--max-loss", 16)
    assert proc.returncode == 0, proc.stderr
    ending, rounds, spins, balance = re.search(
        r"^one play-through: (reached the goal|stopped at the loss limit) after (\d+) rounds, (\d+) spins "
        r"\(.*\), final balance ([\d.]+) USD\n", proc.stdout, re.M).groups()
    assert (Decimal(balance) >= 128) == (ending == "reached the goal")
    assert ending == "reached the goal" or Decimal(balance) - 8 < 84
    assert int(spins) >= int(rounds)


def test_help_and_version():
    proc = run_driver("--help")
    assert proc.returncode == 0
    for command in ("play", "simulate", "probability", "best-unit", "frontend"):
        assert command in proc.stdout
    assert "--pace" in run_driver("play", "--help").stdout
    version = run_driver("--version")
    assert (version.returncode, version.stdout) == (0, "dev/run (Velmar Trune) 1.0.0\n")


@pytest.mark.parametrize("args, message", [
    (["--option", "3"], "argument --option: unknown option '3'"),
    (["--balance", "-5"], "argument --balance: must not be negative: -5"),
    (["--base-unit", "-0.5"], "argument --base-unit: must not be negative"),
    (["--goal", "abc"], "argument --goal: not a number: 'abc'"),
    (["simulate", "--max-loss", "ten"], "argument --max-loss: not a number: 'ten'"),
    (["probability", "--balance", "inf"], "argument --balance: not a finite amount"),
    (["--casino", "Nowhere"], "argument --casino: unknown casino 'Nowhere'"),
    (["best-unit", "--casino", "Nowhere"], "argument --casino: unknown casino 'Nowhere'"),
    (["--currency", "XYZ"], "argument --currency: 'XYZ' is not played at Demo"),
    (["--base-unit", "0.05"], "argument --base-unit: 0.05 cannot be made from the chips"),
    (["--wait", "two"], "argument --wait: not a whole number"),
    (["--to", "someone"], "argument --to: not an e-mail address: 'someone'"),
    (["--to", "a@example.com\nBcc: b@example.com"], "argument --to: not an e-mail address"),
    (["frontend", "--port", "70000"], "argument --port: must be from 0 to 65535: 70000"),
    (["frontend", "--port", "-1"], "argument --port: must be from 0 to 65535: -1"),
    (["deal"], "unknown command 'deal'"),
    (["--seats", "3"], "unrecognized arguments: --seats 3"),
])
def test_bad_input_gets_one_line_and_a_non_zero_status(tmp_path, args, message):
    proc = run_driver(*args, "--data-dir", tmp_path, "--pace", 0)
    assert proc.returncode == 2
    assert proc.stdout == ""
    assert proc.stderr.count("\n") == 1 and proc.stderr.startswith("dev/run: error: "), proc.stderr
    assert message in proc.stderr
    command = args[0] if args[0] in ("simulate", "probability", "best-unit", "frontend") else "play"
    help_of = "dev/run" if args == ["deal"] else f"dev/run {command}"
    assert proc.stderr.endswith(f"; see '{help_of} --help'\n"), proc.stderr
    assert not (tmp_path / "Quorvane_Roulette").exists()


@pytest.mark.parametrize("env, message", [
    ({"VELMAR_SMTP_SECURITY": "carrier-pigeon"}, "VELMAR_SMTP_SECURITY must be one of none, starttls, ssl"),
    ({"VELMAR_SMTP_PORT": "smtp"}, "VELMAR_SMTP_PORT must be a port number from 1 to 65535, not 'smtp'"),
    ({"VELMAR_SMTP_TIMEOUT": "-1"}, "VELMAR_SMTP_TIMEOUT must be a number of seconds above 0, not '-1'"),
])
def test_bad_settings_are_refused_before_play(tmp_path, env, message):
    proc = run_driver("--data-dir", tmp_path, "--pace", 0, env=env)
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, "", f"dev/run: error: {message}\n")


@pytest.mark.parametrize("data_dir", ["a-file", "a-file/below"])
def test_an_unusable_data_folder_is_refused_before_play(tmp_path, data_dir):
    (tmp_path / "a-file").write_text("not a folder")
    proc = run_driver("--data-dir", tmp_path / data_dir, "--pace", 0)
    folder = tmp_path / data_dir / "Quorvane_Roulette"
    assert (proc.returncode, proc.stdout) == (1, ""), proc.stderr
    assert re.fullmatch(rf"dev/run: error: the data folder {re.escape(str(folder))} cannot be used: .+\n", proc.stderr)


# ---------------------------------------------------------------- the report

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture(scope="module")
def smtp_server(tmp_path_factory):
    """aiosmtpd in its own process on loopback, keeping what it receives in a Maildir."""
    maildir = tmp_path_factory.mktemp("mail") / "Maildir"
    port = free_port()
    server = start_child("-m", "aiosmtpd", "-n", "-l", f"127.0.0.1:{port}", "-c", "aiosmtpd.handlers.Mailbox",
                         maildir, sanitizers=False, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 300  # only against a server that hangs: a busy machine starts it slowly
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if server.poll() is not None or time.monotonic() > deadline:
                server.kill()
                pytest.fail(f"the SMTP server did not start: {server.stderr.read().decode()}")
            time.sleep(0.1)
    yield types.SimpleNamespace(port=port, maildir=maildir)
    server.terminate()
    server.wait(timeout=10)


def test_report_is_delivered_to_a_real_smtp_server(tmp_path, smtp_server):
    proc = run_driver("--data-dir", tmp_path, "--pace", 0, "--seed", 4, "--to", "alice@example.net", "--option", 2,
                      "--wait", 3, "--stats", "svg",
                      env={"VELMAR_SMTP_HOST": "127.0.0.1", "VELMAR_SMTP_PORT": str(smtp_server.port),
                           "VELMAR_TRUNE_FROM_ADDR": "desk@velmar.example"})
    assert proc.returncode == 0, proc.stderr
    assert f"report: sent to alice@example.net through 127.0.0.1:{smtp_server.port}\n" in proc.stderr
    session, = stored_sessions(tmp_path)
    received = [email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
                for m in mailbox.Maildir(smtp_server.maildir, create=False)]
    message, = [m for m in received if m["To"] == "alice@example.net"]
    assert message["Subject"] == f"Velmar Trune session report: {session['outcome']}"
    assert message["From"] == "desk@velmar.example"          # the strategy's sender setting
    body = message.get_body(("plain",)).get_content()
    money = formats.money
    for line in [f"Outcome:          {session['outcome']} ({session['stop_reason']})",
                 "Option:           option 2", "Wait:             3 spins", "Loss limit:       500.00 USD",
                 f"Final balance:    {money(session['final_balance'], 'USD')}",
                 f"Rounds played:    {session['rounds']}", f"Spins seen:       {session['spins']}",
                 "Wheel seed:       4", f"Duration:         {session['record'][8]}"]:
        assert line in body
    chart, = message.iter_attachments()
    assert chart.get_content_type() == "image/svg+xml"
    assert chart.get_content() == output_paths(proc.stderr)["chart"].read_bytes()
    assert b"outcome: " + session["outcome"].encode() in chart.get_content()
    assert not (tmp_path / "Quorvane_Roulette" / "outbox").exists()


def test_report_falls_back_to_the_outbox_and_keeps_the_password_out(tmp_path):
    secret = "s3cret-Pa55"
    proc = run_driver("--data-dir", tmp_path, "--pace", 0, "--seed", 4, "--stats", "off",
                      env={"VELMAR_SMTP_HOST": "127.0.0.1", "VELMAR_SMTP_PORT": str(free_port()),
                           "VELMAR_SMTP_USER": "me", "VELMAR_SMTP_PASSWORD": secret, "VELMAR_SMTP_TIMEOUT": "5"})
    assert proc.returncode == 0, proc.stderr
    report = output_paths(proc.stderr)["report"]
    assert report.parent == tmp_path / "Quorvane_Roulette" / "outbox"
    assert re.search(r"^report: \S+\.eml \(SMTP: \[Errno \d+\] Connection refused\)$", proc.stderr, re.M)
    message = email.message_from_bytes(report.read_bytes(), policy=email.policy.default)
    session, = stored_sessions(tmp_path)
    assert message["Subject"] == f"Velmar Trune session report: {session['outcome']}"
    for text in (proc.stdout, proc.stderr, report.read_text()):
        assert secret not in text


# ---------------------------------------------------------------- the window

def svg_curve(path):
    points = re.search(r'<polyline class="balance" points="([^"]*)"', path.read_text()).group(1)
    return [tuple(float(v) for v in point.split(",")) for point in points.split()]




@pytest.mark.parametrize("args, rounds, blocked, artefact", [
    # play ends at 504 after 32 rounds (44 spins): the next stake, 176, would end below the limit at 500
    (["--seed", 9], 32, 176, "chart.png"),
    (["--max-bet", 1], 0, None, "chart_zero_rounds.png"),       # stopped before the first round
    (["--seed", 7], 26, None, "chart_goal.png"),                # the goal reached: nothing was kept off
])
def test_without_a_display_the_chart_is_an_svg_beside_the_records(tmp_path, args, rounds, blocked, artefact):
    proc = run_driver("--data-dir", tmp_path, "--pace", 0, "--stats", "auto", *args)
    assert proc.returncode == 0, proc.stderr
    chart = output_paths(proc.stderr)["chart"]
    assert re.search(r"^chart: saved to ", proc.stderr, re.M)
    assert chart.parent == tmp_path / "Quorvane_Roulette" / "charts"
    session, = stored_sessions(tmp_path)
    assert rounds is None or session["rounds"] == rounds
    spins = [0] + [int(n) for n, _, stake, _ in ROUND_LINE.findall(proc.stdout) if stake]
    drawing = Live_Graph.chart("Velmar Trune", session["curve_rounds"], session["curve_balances"], 0, 1000,
                               levels={"goal": 1100, "loss limit": 500}, spin_numbers=spins, blocked_stake=blocked)
    assert svg_curve(chart) == [tuple(map(float, p)) for p in drawing["curve"]]
    assert len(drawing["curve"]) == len(session["curve_balances"])
    svg = chart.read_text()
    for text in ['class="x-title"[^>]*>round \\(the table&#x27;s spin beneath\\)<|'
                 'class="x-title"[^>]*>round \\(the table\'s spin beneath\\)<',
                 'class="y-title"[^>]*>balance \\(USD\\)<',
                 'class="level goal"[^>]*>goal: balance 1,100.00 USD \\(\\+100.00\\)<',
                 'class="level loss-limit"[^>]*>loss limit: balance 500.00 USD \\(\u2212500.00\\)<',
                 f'class="outcome"[^>]*>outcome: {session["outcome"]} \\({session["stop_reason"]}\\)<',
                 'class="last"']:
        assert re.search(text, svg), text
    ticks = re.findall(r'text-anchor="middle" fill="[^"]+">(\d+)</text>', svg)
    assert ticks == sorted(ticks, key=int) and all(int(b) - int(a) >= 1 for a, b in zip(ticks, ticks[1:]))
    if rounds == 0:
        assert ticks == ["0"]
    # under each round tick, the table's spin it was played at
    for x, spin in re.findall(r'<text class="spin" x="([\d.]+)"[^>]*>spin (\d+)</text>', svg):
        tick = re.search(rf'<text x="{x}" y="[\d.]+" text-anchor="middle" fill="[^"]+">(\d+)</text>', svg)
        assert tick and spins[int(tick.group(1))] == int(spin), (x, spin)
    marker = re.findall(r'<text class="blocked-stake"[^>]*>([^<]*)<', svg)
    assert marker == ([] if blocked is None else [f"next stake {blocked}.00 USD would cross the loss limit"])
    svg_to_png(chart, ARTIFACTS / artefact, (Live_Graph.WIDTH, Live_Graph.HEIGHT))


@pytest.mark.parametrize("args, artefact", [
    ([], "odds_chart.png"),
    (["--sessions", 30], "odds_sessions_chart.png"),          # the start and the expected marks close together
    (["--base-unit", 1, "--balance", 100, "--goal", 10, "--max-loss", 100, "--sessions", 1000, "--option", 2],
     "odds_sessions_1000_chart.png"),
    (["--base-unit", 0.5, "--balance", 1e6, "--goal", 10, "--max-loss", 1e6, "--max-bet", "none", "--sessions", 2],
     "odds_long_amounts_chart.png"),
])
def test_odds_writes_a_chart_only_when_asked_and_its_labels_fit(tmp_path, args, artefact):
    proc = run_driver("odds", *args, cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert list(tmp_path.iterdir()) == [] and "chart" not in proc.stderr
    chart = tmp_path / "odds.svg"
    proc = run_driver("odds", *args, "--chart", chart)
    assert proc.returncode == 0, proc.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["odds.svg"]
    svg = chart.read_text()
    svg_check.assert_fits(svg)
    heading = re.findall(r'<text class="(title|amounts|expected-loss)" [^>]*>([^<]*)<', svg)
    assert [kind for kind, _ in itertools.groupby(kind for kind, _ in heading)] == ["title", "amounts",
                                                                                   "expected-loss"]
    assert re.fullmatch(r"expected loss per session [\d,.]+ USD \(final balance [\d,.]+ USD on average\), [\d,.]+ "
                        r"rounds, [\d,.]+ spins at a wait of 2 on average",
                        " ".join(text for kind, text in heading if kind == "expected-loss"))
    size = [int(float(v)) for v in re.search(r'<svg [^>]*width="([\d.]+)" height="([\d.]+)"', svg).groups()]
    svg_to_png(chart, ARTIFACTS / artefact, size)


def test_the_chart_heading_at_the_largest_amounts_breaks_into_lines_that_fit():
    long_args = types.SimpleNamespace(option="option 2", base_unit=0.01, balance=1e9, goal=1e9, max_loss=1e9 - 0.01,
                                      max_bet=1e9 - 0.01, wait=10000, currency="USD")
    answer = dict(expected_final_balance=-1e9, expected_rounds=1e6) | {key: 0.25 for key, _ in ENDINGS}
    heading = odds_report.chart_heading(long_args, answer, {"expected_loss": 2e9, "expected_spins": 1e300})
    svg_check.assert_fits(odds_report.chart_svg(heading, answer))


@pytest.fixture(scope="module")
def xvfb():
    """A virtual screen for the window; its display name."""
    if not shutil.which("Xvfb"):
        pytest.fail("Xvfb is missing: dev/apt-packages-test.txt lists xvfb")
    read, write = os.pipe()
    server = start_child("Xvfb", "-displayfd", write, "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                         command=True, sanitizers=False, pass_fds=[write], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        pytest.fail("Xvfb did not start")
    yield f":{number}"
    server.terminate()
    server.wait(timeout=10)


def read_ppm(path):
    data = path.read_bytes()
    magic, width, height, depth, pixels = data.split(maxsplit=4)
    assert (magic, depth) == (b"P6", b"255")
    return int(width), int(height), pixels


def count_colour(pixels, hex_colour):
    target = bytes.fromhex(hex_colour.lstrip("#"))
    return sum(1 for i in range(0, len(pixels), 3) if pixels[i:i + 3] == target)


def test_window_draws_the_session_under_xvfb(tmp_path, xvfb):
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    mid_png, mid_ppm, end_png = ARTIFACTS / "live_stats_window.png", tmp_path / "window.ppm", \
        ARTIFACTS / "live_stats_window_end.png"
    shots = {"mid": [str(mid_png), str(mid_ppm)], "end": [str(end_png)]}
    proc = run_child(CHILD_PROGRAMS / "window_shot.py", json.dumps(shots), "--data-dir", tmp_path, "--pace", "0",
                     "--seed", "7", "--balance", "100", "--goal", "50", "--max-loss", "100", "--stats", "window",
                     "--linger", "0.2", env={"DISPLAY": xvfb, "VELMAR_BUILD_DIR": str(BUILD)}, timeout=240)
    seen = json.loads(proc.stdout.strip().splitlines()[-1])
    assert (seen["mode"], seen["title"]) == ("window", "Live Stats: Velmar Trune at Demo / Table 1")
    assert seen["canvas"] == pytest.approx(seen["curve"]) and len(seen["curve"]) >= 8
    assert seen["stake"] == pytest.approx(seen["bar"])
    assert seen["axes"] == ["round", "balance (USD)"]
    assert seen["levels"] == ["goal: balance 150.00 USD (+50.00)", "loss limit: balance 0.00 USD (\u2212100.00)"]
    assert seen["outcome"] == "outcome: Lost (loss limit)"
    width, height, pixels = read_ppm(mid_ppm)
    assert (width, height) == (1024, 768)
    assert count_colour(pixels, Live_Graph.CURVE) > 400      # the balance curve is on the screen
    assert count_colour(pixels, Live_Graph.STAKE) > 50       # and the stake bar
    assert mid_png.stat().st_size > 2000 and end_png.stat().st_size > 2000
    assert re.search(r"^chart: shown in a window and saved to \S+\.svg$", proc.stderr, re.M)


# ------------------------------------------------------------- the front end

def start_frontend(data_dir, *args):
    """`dev/run frontend` in the background, once it serves its page: the process and the page's address."""
    proc = start_driver("frontend", "--data-dir", data_dir, "--pace", "0", "--timeout", "120", "--stats", "svg", *args)
    lines = []
    for line in proc.stderr:
        lines.append(line)
        match = re.match(r"front end: (http://127\.0\.0\.1:\d+/index\.html#key=[\w-]+) ", line)
        if match:
            proc.messages = lines
            return proc, match.group(1)
    proc.kill()
    pytest.fail(f"no page was served: {''.join(lines)}{proc.stdout.read()}")


def finish(proc):
    """The rest of the run: (exit status, standard output, standard error)."""
    try:
        out, err = proc.communicate(timeout=180)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    return proc.returncode, out, "".join(proc.messages) + err


def post_form(url, form):
    """Saves `form` as the served page does, with the key of the address the host printed: (HTTP status, the
    host's verdict)."""
    page, key = url.split("#key=")
    request = urllib.request.Request(page.replace("index.html", "save"), data=json.dumps(form).encode(),
                                     headers={"Content-Type": "application/json", "X-Save-Token": key})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, json.loads(response.read())
    except urllib.error.HTTPError as refused:
        return refused.code, json.loads(refused.read())


def session_status(url):
    with urllib.request.urlopen(url.split("#")[0].replace("index.html", "status"), timeout=30) as response:
        return json.loads(response.read())


def test_front_end_refuses_a_second_run_and_answers_each_save(tmp_path):
    first, url = start_frontend(tmp_path, "--seed", 8, "--goal", 30)
    folder = tmp_path / "Quorvane_Roulette"
    try:
        second = run_driver("frontend", "--data-dir", tmp_path, "--pace", 0, "--timeout", 5)
        assert (second.returncode, second.stdout) == (1, "")
        assert second.stderr == f"dev/run: error: the data folder {folder} is in use by another 'dev/run frontend'\n"
        waiting = session_status(url)            # the page watches: it will be told how the session ended
        assert waiting["state"] == "waiting"
        assert waiting["facts"]["amounts"]["base unit"] == "1.00 USD"
        assert waiting["facts"]["options"] == {
            "option 1": "First round 8.00 USD; after 27 losses in a row the run has cost 17,096.00 USD",
            "option 2": "First round 4.00 USD; after 29 losses in a row the run has cost 14,304.00 USD"}
        for form, verdict in [
            ({"strategy": "Squares", "squares_option": "4 squares", "velmar_trun_option": "", "wait": "0"},
             (422, "the page saved strategy 'Squares', not Velmar Trune")),
            ({"strategy": "Velmar Trune", "velmar_trun_option": "option 2", "wait": "abc"},
             (422, "the page saved a wait that cannot be played: not a whole number of spins: 'abc'")),
        ]:
            status, answer = post_form(url, form)
            assert (status, answer["reason"]) == verdict and not answer["accepted"]
            assert not (folder / "form_data.txt").exists()
        status, answer = post_form(url, {"strategy": "Velmar Trune", "velmar_trun_option": "option 1", "wait": "2"})
        assert (status, answer["accepted"]) == (200, True)
        while (ended := session_status(url))["state"] != "ended":
            time.sleep(0.1)
    finally:
        status, out, err = finish(first)
    assert status == 0, err
    session, = stored_sessions(tmp_path)
    assert ended["ended"] == (f"the session ended: {session['outcome']} ({session['stop_reason']}), final balance "
                              f"{formats.money(session['table_balance'], 'USD')} by the table's ledger, "
                              f"{session['rounds']} rounds, {session['spins']} spins; exit status 0")
    # the folder is free again once the first run has ended
    third, url = start_frontend(tmp_path, "--timeout", "0.5")
    status, out, err = finish(third)
    assert (status, out) == (1, "")
    assert err.endswith("dev/run: error: nothing was saved in the front end within 0.5 seconds\n"), err


def test_front_end_choice_reaches_the_session(tmp_path):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    driver_proc, url = start_frontend(tmp_path, "--seed", 8, "--goal", 30)
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for argument in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu"]:
            options.add_argument(argument)
        service = Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver",
                          env=child_env(sanitizers=False))
        browser = webdriver.Chrome(service=service, options=options)
        try:
            browser.set_window_size(900, 1300)
            browser.get(url)
            # the page shows what the host will play before anything is saved
            WebDriverWait(browser, 20).until(lambda b: b.find_element(By.ID, "host_amounts").text)
            assert "goal\n30.00 USD (stops at a balance of 1,030.00 USD)" in browser.find_element(
                By.ID, "host_amounts").text
            assert browser.find_element(By.ID, "wait_input").get_property("value") == "2"
            Select(browser.find_element(By.ID, "option_menu_strategy")).select_by_visible_text("Squares")
            Select(browser.find_element(By.ID, "squares_option")).select_by_visible_text("Four squares")
            browser.find_element(By.ID, "save_button").click()
            WebDriverWait(browser, 20).until(lambda b: b.find_element(By.ID, "save_status").text == "Refused")
            assert browser.find_element(By.ID, "saved_json").text == \
                "Refused: the page saved strategy 'Squares', not Velmar Trune"
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            browser.save_screenshot(str(ARTIFACTS / "frontend_refused.png"))
            Select(browser.find_element(By.ID, "option_menu_strategy")).select_by_visible_text("Velmar Trune")
            assert browser.find_element(By.ID, "Velmar_Trune_container").is_displayed()
            Select(browser.find_element(By.ID, "velmar_trun_option")).select_by_visible_text("Splits")
            wait_input = browser.find_element(By.ID, "wait_input")
            wait_input.clear()
            wait_input.send_keys("1")
            browser.find_element(By.ID, "save_button").click()
            WebDriverWait(browser, 20).until(
                lambda b: b.find_element(By.ID, "save_status").text == "Accepted")
            WebDriverWait(browser, 120).until(
                lambda b: "ended" in b.find_element(By.ID, "session_status").get_attribute("class"))
            ended = browser.find_element(By.ID, "session_status").text
            assert not browser.find_element(By.ID, "save_button").is_enabled()
            browser.save_screenshot(str(ARTIFACTS / "frontend_ended.png"))
        finally:
            browser.quit()
    finally:
        status, out, err = finish(driver_proc)
    assert status == 0, out + err
    assert out.startswith("option 2\n")                           # the strategy read the page's choice
    assert ": option 2, waiting for 1 spins (saved in the page), base unit 1.00 USD," in err
    assert re.search(r"^settings: \S+form_data\.txt emptied$", err, re.M), err
    settings = tmp_path / "Quorvane_Roulette" / "form_data.txt"
    assert settings.read_text() == ""
    stakes = [Decimal(s.replace(",", "")) for _, _, s, _ in ROUND_LINE.findall(out) if s]
    assert stakes and stakes[0] == 4                             # four splits of one unit
    assert "ledger: the table's account agrees with the strategy's after every round" in out
    session, = stored_sessions(tmp_path)
    assert (session["option"], session["wait"]) == (2, 1)
    assert ended.startswith(f"The session ended: {session['outcome']} (") and ended.endswith("exit status 0. The host "
                            "has stopped serving this page: run it again to play another session.")
    assert session["outcome"] in ("Won", "Lost", "Tied", "Table Limit")
