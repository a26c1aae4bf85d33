"""The host's own account of a session: the table's ledger is the truth, an
interrupted session is kept, storage is proved before play and never loses a
record, and an upgrade of the records database is all or nothing."""

import email
import email.policy
import errno
import json
import os
import re
import signal
import sqlite3
from decimal import Decimal

import pytest

import Live_Graph
import live_play
import records
import Rotamat
import session_report
import storage
from conftest import CHILD_PROGRAMS, run_child, run_driver, start_driver

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host

SPIN_LINE = re.compile(r"^spin +(\d+) +result +\d+ +(?:stake +[\d,.]+|no bet) +balance +([\d,.]+) USD$", re.M)


def folder(data_dir):
    return data_dir / "Quorvane_Roulette"


def only_session(data_dir):
    session, = records.Records(records.Config(data_dir=folder(data_dir))).sessions()
    return session


def report_body(data_dir):
    report, = (folder(data_dir) / "outbox").glob("report-*.eml")
    message = email.message_from_bytes(report.read_bytes(), policy=email.policy.default)
    return message, message.get_body(("plain",)).get_content()


def chart_outcome(data_dir):
    chart, = (folder(data_dir) / "charts").glob("*.svg")
    return re.search(r'class="outcome"[^>]*>([^<]*)<', chart.read_text()).group(1)


def amount(text):
    return Decimal(text.replace(",", ""))


# ------------------------------------------------------- the table is the truth

def test_chips_the_table_refuses_leave_its_ledger_the_balance(tmp_path):
    # betting on spins 3 and 4 closes before a chip is down: the strategy, which cannot see it, counts
    # those rounds as played (a win among them), the table does not
    proc = run_driver("--data-dir", tmp_path, "--pace", 0, "--seed", 7, "--wait", 0, "--stats", "svg",
                      "--closes-early", "3,4")
    assert proc.returncode == 1, proc.stderr
    assert re.search(r"^table: refused \S.*: betting is closed$", proc.stderr, re.M)
    ledger = amount(SPIN_LINE.findall(proc.stdout)[-1][1])
    assert ledger == Decimal("1048.00")
    assert re.search(r"^outcome: Won( \(.*\))?, final balance 1,104.00 USD by the strategy's count, not the table's "
                     r"\(table ledger 1,048.00 USD\), \d+ rounds", proc.stdout, re.M), proc.stdout
    assert ("ledger: the strategy counted 1,104.00 USD, the table's account holds 1,048.00 USD: the table's is the "
            "true balance") in proc.stdout
    # the strategy's record as it gave it, the table's balance beside it
    session = only_session(tmp_path)
    assert session["record"][6:8] == [1104, "Won"] and session["final_balance"] == 1104
    assert (session["table_balance"], session["ledger_agrees"]) == (1048, 0)
    # the report's balance and profit are the table's; both figures are given
    _, body = report_body(tmp_path)
    for line in ["Final balance:    1,048.00 USD", "Strategy's count: 1,104.00 USD", "Profit:           +48.00 USD"]:
        assert line in body
    assert "by the strategy's count, which the table's ledger does not have" in " ".join(body.split())
    assert "1,104.00 USD by the strategy's count" in chart_outcome(tmp_path)
    assert "(table ledger 1,048.00 USD)" in chart_outcome(tmp_path)


def test_a_session_the_table_agrees_with_is_stored_as_agreeing(tmp_path):
    proc = run_driver("--data-dir", tmp_path, "--pace", 0, "--seed", 7, "--wait", 0, "--stats", "off")
    assert proc.returncode == 0, proc.stderr
    session = only_session(tmp_path)
    assert (session["table_balance"], session["ledger_agrees"]) == (session["final_balance"], 1)
    assert "Strategy's count" not in report_body(tmp_path)[1]


# ----------------------------------------------------- an interrupted session

LONG_SESSION = ["--pace", 0.02, "--seed", 3, "--balance", 100000, "--base-unit", 0.1, "--goal", 900000,
                "--max-loss", 100000, "--stats", "svg"]   # thousands of spins: never over before the signal


@pytest.mark.parametrize("signum, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_session_stopped_by_a_signal_is_kept_from_the_ledger(tmp_path, signum, status):
    proc = start_driver("--data-dir", tmp_path, *LONG_SESSION)
    seen = []
    for line in proc.stdout:
        seen.append(line)
        if SPIN_LINE.match(line) and len(SPIN_LINE.findall("".join(seen))) == 20:
            proc.send_signal(signum)
            break
    rest, err = proc.communicate(timeout=120)
    out = "".join(seen) + rest
    assert proc.returncode == status, err
    spins = SPIN_LINE.findall(out)
    name = signal.Signals(signum).name
    match = re.search(rf"^outcome: Interrupted \({name}\), final balance ([\d,.]+) USD \(table ledger ([\d,.]+) USD\), "
                      rf"(\d+) rounds, (\d+) spins in \d+:\d\d:\d\d table time \([\d.]+ s wall clock\)$", out, re.M)
    assert match, out
    assert match.group(1) == match.group(2) == spins[-1][1] and int(match.group(4)) == len(spins) >= 20
    session = only_session(tmp_path)
    assert (session["outcome"], session["stop_reason"], session["spins"], session["ledger_agrees"]) == (
        "Interrupted", name, len(spins), 1)
    assert session["table_balance"] == session["final_balance"] == float(amount(spins[-1][1]))
    assert session["rounds"] == int(match.group(3)) == len(session["curve_balances"]) - 1
    message, body = report_body(tmp_path)
    assert message["Subject"] == "Velmar Trune session report: Interrupted"
    assert f"Spins seen:       {len(spins)}" in body
    assert chart_outcome(tmp_path) == f"outcome: Interrupted ({name})"


def test_closing_the_window_stops_play_and_keeps_the_session(tmp_path, monkeypatch, dev_run):
    served = []

    def serve(graph):
        served.append(graph)
        if len(served) == 12:
            graph._closed_by_user()         # what the window manager's close button calls

    monkeypatch.setattr(Live_Graph.LiveGraph, "_serve", serve)
    proc = dev_run("--data-dir", tmp_path, *LONG_SESSION[2:], "--pace", 0)
    assert proc.returncode == 130, proc.stdout
    assert re.search(r"^outcome: Interrupted \(window closed\), final balance ", proc.stdout, re.M)
    session = only_session(tmp_path)
    assert (session["outcome"], session["ledger_agrees"]) == ("Interrupted", 1)
    assert session["table_balance"] == float(Rotamat.current_table().balance)
    assert report_body(tmp_path)[0]["Subject"].endswith(": Interrupted")


def everything_kept(tmp_path, proc):
    """The session's one row, with its report, its chart and its outcome line, and no temporary file left:
    the row."""
    session = only_session(tmp_path)
    outcome = session["outcome"]
    assert re.search(rf"^outcome: {outcome} ", proc.stdout, re.M), proc.stdout
    assert report_body(tmp_path)[0]["Subject"] == f"Velmar Trune session report: {outcome}"
    assert chart_outcome(tmp_path).startswith(f"outcome: {outcome}")
    assert [p.name for p in folder(tmp_path).rglob("*.tmp")] == []
    return session


def no_exit(status):
    raise AssertionError(f"the process was ended at once (os._exit({status}))")


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM])
def test_a_signal_as_the_strategys_record_is_stored_keeps_it_once(tmp_path, monkeypatch, dev_run, signum):
    monkeypatch.setattr(os, "_exit", no_exit)
    insert = storage.insert_session
    sent = []

    def signalled(connection, columns):
        row = insert(connection, columns)
        if not sent:
            sent.append(signum)
            signal.raise_signal(signum)     # handled as the INSERT returns
        return row

    monkeypatch.setattr(storage, "insert_session", signalled)
    proc = dev_run("--data-dir", tmp_path, "--pace", 0, "--seed", 7, "--wait", 0, "--stats", "svg")
    assert proc.returncode == 128 + signum, proc.stderr
    session = everything_kept(tmp_path, proc)
    assert session["outcome"] != "Interrupted"     # the strategy's own record, once


def signalled_on_call(owner, name, signalled):
    """Hooks the second signal into the step `owner.name`: sent from inside its first call after the first."""
    def hook(monkeypatch, send):
        real = getattr(owner, name)

        def step(*args, **kwargs):
            if len(signalled) == 1:
                send(signal.SIGTERM)
            return real(*args, **kwargs)
        monkeypatch.setattr(owner, name, step)
    return hook


# The second signal from inside each step of keeping the session: the settlement the first one stopped
# (both in one move of money), the curve, the record, the report, the chart and the outcome line.
SIGNALLED = []
STEPS = {
    "settlement": None,
    "curve": signalled_on_call(records.Records, "save_balance", SIGNALLED),
    "record": signalled_on_call(storage, "insert_session", SIGNALLED),
    "report": signalled_on_call(session_report, "outbox_file", SIGNALLED),
    "chart": signalled_on_call(Live_Graph, "replace_file", SIGNALLED),
    "outcome line": signalled_on_call(live_play, "durations_text", SIGNALLED),
}


@pytest.mark.parametrize("step", STEPS)
def test_a_second_signal_waits_until_the_session_is_kept(tmp_path, monkeypatch, dev_run, step):
    monkeypatch.setattr(os, "_exit", no_exit)
    SIGNALLED.clear()

    def send(signum):
        SIGNALLED.append(signum)
        signal.raise_signal(signum)

    def first_at_spin_20(event, **details):
        if event == "spin" and details["spin"].number == 20:
            send(signal.SIGINT)
            if step == "settlement":
                send(signal.SIGTERM)

    open_table = live_play.open_table
    monkeypatch.setattr(live_play, "open_table", lambda *a: open_table(*a).listeners.append(first_at_spin_20)
                        or Rotamat.current_table())
    if STEPS[step]:
        STEPS[step](monkeypatch, send)
    proc = dev_run("--data-dir", tmp_path, *LONG_SESSION[2:], "--pace", 0)
    assert SIGNALLED == [signal.SIGINT, signal.SIGTERM]
    assert proc.returncode == 130, proc.stderr
    assert "dev/run: SIGTERM arrived while the session was being kept: it was kept first\n" in proc.stderr
    session = everything_kept(tmp_path, proc)
    assert (session["outcome"], session["stop_reason"], session["spins"]) == ("Interrupted", "SIGINT", 20)


def a_file_named(name):
    def spoil(data, monkeypatch):
        (data / name).write_text("")
    return spoil


def failing(owner, name, error):
    def spoil(data, monkeypatch):
        def fail(*args, **kwargs):
            raise error
        monkeypatch.setattr(owner, name, fail)
    return spoil


FULL_DISK = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

# What cannot be written at the end of a session, the exit status and what the host says of it.
UNWRITABLE = [
    ([a_file_named("charts")], 4, r"chart: not written: \S+/charts: File exists"),
    ([failing(Live_Graph, "replace_file", FULL_DISK)], 4, r"chart: not written: No space left on device"),
    ([a_file_named("outbox")], 4, r"report: not written: the outbox \S+/outbox cannot be used: File exists"),
    ([failing(storage, "insert_session", sqlite3.OperationalError("disk I/O error"))], 3,
     r"records: not stored in the database: the records database \S+ cannot be used: disk I/O error; kept as JSON "
     r"in \S+/outbox/record-\S+\.json"),
    ([failing(storage, "insert_session", sqlite3.OperationalError("disk I/O error")), a_file_named("outbox")], 3,
     r"records: the session could not be stored \(the records database \S+ cannot be used: disk I/O error; the "
     r"outbox \S+ cannot be used either: File exists\); its record: (\{.*\})"),
]


@pytest.mark.parametrize("spoils, status, said", UNWRITABLE, ids=["charts a file", "chart on a full disk",
                         "outbox a file", "database failing", "nothing can keep the record"])
def test_the_record_and_the_outcome_line_come_first(tmp_path, monkeypatch, dev_run, spoils, status, said):
    data = folder(tmp_path)
    data.mkdir()
    for spoil in spoils:
        spoil(data, monkeypatch)
    proc = dev_run("--data-dir", tmp_path, "--pace", 0, "--seed", 7, "--wait", 0, "--stats", "svg")
    assert proc.returncode == status, proc.stderr
    outcome = re.search(r"^outcome: (\w+) \(", proc.stdout, re.M).group(1)      # the outcome line, always
    said = re.search(f"^{said}$", proc.stderr, re.M)
    assert said, proc.stderr
    if status == 4:                 # the record is stored all the same
        assert only_session(tmp_path)["outcome"] == outcome
    elif said.groups():             # nothing could keep it: it is on the terminal, whole
        assert json.loads(said.group(1))["outcome"] == outcome
    else:
        kept, = (data / "outbox").glob("record-*.json")
        assert json.loads(kept.read_text())["outcome"] == outcome


def test_play_stopped_with_chips_down_gives_them_back_while_betting_is_open():
    table = Rotamat.Table(balance=100, history=[5] * 20)
    table.select_chip(1)
    table.place(("straight", 8))
    table.place(("straight", 11))
    table.stop_play()
    assert (table.balance, table.layout(), table.spins) == (100, {}, [])
    table.select_chip(1)
    table.place(("straight", 8))
    table.bet_time_closed()                 # the ball runs: the spin is settled at once
    table.stop_play()
    assert len(table.spins) == 1 and table.spins[0].stake == 1 and table.layout() == {}


# -------------------------------------------------- storage proved before play

def random_bytes(db):
    db.write_bytes(bytes(range(256)) * 8)


def newer_layout(db):
    with sqlite3.connect(db) as connection:
        connection.execute("CREATE TABLE sessions (id INTEGER PRIMARY KEY)")
        connection.execute(f"PRAGMA user_version = {storage.SCHEMA_VERSION + 1}")
    connection.close()


def a_folder(db):
    db.mkdir()


def locked(db):
    newer_layout(db)
    holder = sqlite3.connect(db, isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")       # held for the whole run of the command (released at exit)
    return holder


@pytest.mark.parametrize("spoil, env, message", [
    (random_bytes, {}, "the records database {db} cannot be used: file is not a database"),
    (newer_layout, {}, "the records database {db} cannot be used: it was written by a newer host (layout {newer})"),
    (a_folder, {}, "the records database {db} cannot be used: unable to open database file"),
    (locked, {}, "the records database {db} cannot be used: database is locked"),
    (None, {"VELMAR_TRUNE_FROM_ADDR": "desk@velmar.example\r\nBcc: all@example.com"},
     "VELMAR_TRUNE_FROM_ADDR is not one plain e-mail address: 'desk@velmar.example\\r\\nBcc: all@example.com'"),
    (None, {"VELMAR_TRUNE_FROM_ADDR": "Desk <desk@velmar.example>"},
     "VELMAR_TRUNE_FROM_ADDR is not one plain e-mail address: 'Desk <desk@velmar.example>'"),
], ids=["random bytes", "newer layout", "a folder", "locked", "CR/LF in the sender", "a named sender"])
def test_storage_that_cannot_be_used_stops_the_run_before_play(tmp_path, spoil, env, message):
    db = folder(tmp_path) / "sessions.sqlite3"
    db.parent.mkdir()
    holder = spoil(db) if spoil else None
    before = sorted(p.name for p in db.parent.iterdir())
    proc = run_driver("--data-dir", tmp_path, "--pace", 0, "--seed", 7, env=env)
    if holder is not None:
        holder.close()
    assert (proc.returncode, proc.stdout) == (1, "")
    assert proc.stderr == f"dev/run: error: {message.format(db=db, newer=storage.SCHEMA_VERSION + 1)}\n"
    assert sorted(p.name for p in db.parent.iterdir()) == before      # no record, no report, no chart


@pytest.mark.parametrize("hold", ["BEGIN", "BEGIN IMMEDIATE"], ids=["a read", "a write under way"])
def test_another_open_transaction_keeps_no_session_from_starting(tmp_path, monkeypatch, hold):
    monkeypatch.setattr(storage, "LOCK_TIMEOUT", 0.05)
    store = records.Records(records.Config(data_dir=tmp_path))
    store.check()
    other = sqlite3.connect(store.config.database, isolation_level=None)
    other.execute(hold)
    other.execute("SELECT * FROM sessions").fetchall()
    try:
        store.check()               # a file in the current layout is only read: no write lock is waited for
    finally:
        other.close()


def test_the_report_attaches_the_chart_as_drawn_never_a_file_read_back(tmp_path, monkeypatch, dev_run):
    secret = tmp_path / "root-only"
    secret.write_text("root:secret")
    write = Live_Graph.replace_file

    def write_then_swap(path, text, *args):
        write(path, text, *args)
        path.unlink()
        path.symlink_to(secret)     # by whoever can write the data folder, as soon as the chart is written

    monkeypatch.setattr(Live_Graph, "replace_file", write_then_swap)
    proc = dev_run("--data-dir", tmp_path, "--pace", 0, "--seed", 7, "--wait", 0, "--stats", "svg")
    assert proc.returncode == 0, proc.stderr
    chart, = report_body(tmp_path)[0].iter_attachments()
    assert chart.get_content().startswith(b"<svg") and b"root:secret" not in chart.get_content()


@pytest.mark.parametrize("spoil, reason", [
    (random_bytes, "file is not a database"),
    (a_folder, "unable to open database file"),
    (locked, "database is locked"),
])
def test_a_record_the_database_cannot_take_is_kept_in_the_outbox(tmp_path, monkeypatch, spoil, reason):
    monkeypatch.setattr(storage, "LOCK_TIMEOUT", 0.05)
    store = records.Records(records.Config(data_dir=tmp_path))
    holder = spoil(store.config.database)
    given = ["05/01/2024", "Demo", "Velmar Trune", 1, 100, 20, 128, "Won", "0:00:42"]
    store.save_balance([0, 1])
    store.save_balance([100, 128])
    assert store.save_data(given) is None                 # returns: the strategy goes on to its report
    kept = json.loads(store.kept.path.read_text())
    assert store.kept.path.parent == store.config.outbox
    assert (json.loads(kept["record"]), kept["curve_balances"]) == (given, "[100, 128]")
    assert store.kept.reason == f"the records database {store.config.database} cannot be used: {reason}"
    delivery = store.send_email("Demo", "Table 1", "p@example.com", "Won", "USD", 1, 100, 128, 20, "0:00:42",
                                "Velmar Trune", from_addr="s@example.org")
    body = email.message_from_bytes(open(delivery.where, "rb").read(), policy=email.policy.default)
    assert f"kept in {store.kept.path}" in " ".join(body.get_body(("plain",)).get_content().split())
    if holder is not None:
        holder.close()


# ------------------------------------------------------ an upgrade all or nothing

FIRST_LAYOUT = """
CREATE TABLE sessions (id INTEGER PRIMARY KEY, saved_at TEXT NOT NULL, session_date TEXT, casino TEXT,
    strategy TEXT, base_unit, initial_balance, goal, final_balance, outcome TEXT, duration TEXT,
    curve_spins TEXT, curve_balances TEXT);
INSERT INTO sessions VALUES (7, '2024-01-05T10:00:00+00:00', '05/01/2024', 'Demo', 'Velmar Trune', 1, 100.5, 20,
    128, 'Won', '0:00:42', '[0, 1]', '[100.5, 128]');
INSERT INTO sessions VALUES (9, '2024-01-06T10:00:00+00:00', '06/01/2024', 'Demo', 'Velmar Trune', 2, 100, 20,
    60, 'Lost', '0:01:00', '[0]', '[60]');
"""

# Opens the database at argv[1], killing this process as statement argv[2]
# (counted from 1) begins; with 0, lets every statement run and prints how many ran.
def first_layout(path):
    with sqlite3.connect(path) as connection:
        connection.executescript(FIRST_LAYOUT)
    connection.close()


def earlier_layout(path, version):
    """A file in the earlier layout `version`, as the host that wrote it left it: the first layout
    brought up by the migrations of that time."""
    first_layout(path)
    with sqlite3.connect(path) as connection:
        connection.row_factory = sqlite3.Row
        if version:
            connection.execute("UPDATE sessions SET duration = '0:00:42' WHERE id = 7")
        for step in range(version):
            storage.MIGRATIONS[step](connection)
        if version:
            connection.execute("UPDATE sessions SET option = 'option 2', wait = 1 WHERE id = 9")
        connection.execute(f"PRAGMA user_version = {version:d}")
    connection.close()


def layout(path):
    with sqlite3.connect(path) as connection:
        version = connection.execute("PRAGMA user_version").fetchone()[0]
        tables = sorted(row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'"))
        columns = [row[1] for row in connection.execute("SELECT * FROM pragma_table_info('sessions')")]
        rows = connection.execute("SELECT id, casino, final_balance FROM sessions ORDER BY id").fetchall()
    connection.close()
    return version, tables, columns, rows


@pytest.mark.parametrize("version, least", [(0, 8), (1, 6), (2, 4)])
def test_an_upgrade_killed_at_any_statement_leaves_the_old_layout_and_the_next_open_upgrades(tmp_path, version, least):
    program = CHILD_PROGRAMS / "upgrade_killed.py"
    whole = tmp_path / "whole.sqlite3"
    earlier_layout(whole, version)
    old = layout(whole)
    statements = int(run_child(program, whole, 0).stdout)
    assert statements > least               # the renames, copies and additions of every step, and the commit
    upgraded = layout(whole)
    assert upgraded[0] == storage.SCHEMA_VERSION
    assert {"table_balance", "ledger_agrees", "curve_rounds", "max_bet", "table_seconds"} <= set(upgraded[2])
    assert "curve_spins" not in upgraded[2] and "duration" not in upgraded[2]
    assert upgraded[3] == old[3]
    for k in range(1, statements + 1):
        path = tmp_path / f"killed-{k}.sqlite3"
        earlier_layout(path, version)
        proc = run_child(program, path, k, check=False)
        assert proc.returncode == -signal.SIGKILL, (k, proc.stderr)
        assert layout(path) == old, k       # the earlier layout as it was: usable by the host that wrote it
        storage.open_database(path).close()
        assert layout(path) == upgraded, k


@pytest.mark.parametrize("version", [0, 1, 2])
def test_every_earlier_layout_comes_up_with_rounds_option_number_and_seconds(tmp_path, version):
    path = tmp_path / "old.sqlite3"
    earlier_layout(path, version)
    connection = storage.open_database(path)
    rows = [dict(row) for row in connection.execute("SELECT * FROM sessions ORDER BY id")]
    connection.close()
    assert [(r["id"], r["curve_rounds"], r["table_seconds"], r["wall_seconds"], r["max_bet"]) for r in rows] == [
        (7, "[0, 1]", 42, None, None), (9, "[0]", 60, None, None)]
    assert [(r["option"], r["wait"]) for r in rows] == [(None, None), (2, 1) if version else (None, None)]


def test_an_interruption_waits_for_the_settlement_under_way():
    table = Rotamat.Table(balance=100, history=[5] * 20, results=[8])
    table.select_chip(1)
    for number in (8, 11, 17):
        table.place(("straight", number))
    move = table._move

    def interrupted_move(*args, **kwargs):      # the signal arrives after the first position is settled
        move(*args, **kwargs)
        Rotamat.interrupt(KeyboardInterrupt())

    table._move = interrupted_move
    with pytest.raises(KeyboardInterrupt):
        table.bet_time_closed()
        table.can_I_bet()
    table._move = move
    assert [entry.action for entry in table.ledger[-3:]] == ["paid", "lost", "lost"]
    assert table.spins[-1].balance == table.balance == 97 + 36
    table.select_chip(1)
    assert table.place(("straight", 8)) is True  # nothing left waiting to be raised
