"""The host's own files are written without following links: a link planted
where a chart or the front end's lock goes leaves the file it names as it
was, and no file appears outside the data folder."""

import datetime
import errno
import io
import os
import shutil
import sqlite3
import stat
import subprocess
import tempfile
import threading
import types
from pathlib import Path

import pytest

import answers
import file_writes
import front_end
import Live_Graph
import messages
import odds_report
import storage
import strategy_terms

# A test of this machine's stand-ins for the host, not of the Windows deliverable.
pytestmark = pytest.mark.host

NOW = datetime.datetime(2026, 1, 2, 3, 4, 5)
STAMP = "20260102-030405"


class FrozenClock(datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return NOW


@pytest.fixture
def charts(tmp_path, monkeypatch):
    monkeypatch.setattr(Live_Graph, "datetime", FrozenClock)
    monkeypatch.setitem(Live_Graph.settings, "mode", "svg")
    monkeypatch.setitem(Live_Graph.settings, "chart_dir", str(tmp_path / "charts"))
    (tmp_path / "charts").mkdir()
    (tmp_path / "outside").mkdir()
    (tmp_path / "outside" / "kept").write_text("not the host's")
    return tmp_path / "charts"


def session_chart(charts):
    return Live_Graph.LiveGraph("Live Stats", "Velmar Trune", "", 100).save_svg()


def named_chart(charts):
    return Live_Graph.LiveGraph("Live Stats", "Velmar Trune", "", 100).save_svg(charts / f"named-{STAMP}.svg")


def odds_chart(charts, path=None):
    args = types.SimpleNamespace(option="option 1", base_unit=1, balance=100, goal=10, max_loss=100, max_bet=None,
                                 casino="Demo", currency="USD", chart=path or charts / f"odds-{STAMP}.svg",
                                 sessions=None, json=True, wait=2)
    answer = {key: 0.25 for key, _ in strategy_terms.ENDINGS} | dict(expected_final_balance=98, expected_rounds=4,
                                                                     expected_progression_starts=2, expected_staked=50)
    odds = types.SimpleNamespace(odds=lambda *amounts: answer,
                                 play_through=lambda *amounts: {"stop_reason": strategy_terms.DRAWS_RAN_OUT})
    return odds_report.run_odds(answers.Answers(args, None, odds, io.StringIO()))


@pytest.mark.parametrize("write, planted", [
    (session_chart, f"Velmar_Trune-{STAMP}.svg"),
    (named_chart, f"named-{STAMP}.svg"),
    (odds_chart, f"odds-{STAMP}.svg"),
], ids=["session chart", "chart written again", "odds chart"])
@pytest.mark.parametrize("target", ["kept", "made"], ids=["to a file", "to no file yet"])
def test_a_link_in_charts_is_not_followed(charts, write, planted, target):
    outside = charts.parent / "outside"
    (charts / planted).symlink_to(outside / target)
    path = write(charts)
    assert sorted(p.name for p in outside.iterdir()) == ["kept"]
    assert (outside / "kept").read_text() == "not the host's"
    assert path.parent == charts and not path.is_symlink() and path.read_text().startswith("<svg")
    assert [p.name for p in charts.iterdir() if p.name.endswith(".tmp")] == []


def fifo_read(path, got):
    """Reads the FIFO at `path` to its end on a thread, into `got`."""
    def read():
        with open(path, "rb") as fifo:
            got.append(fifo.read())
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return reader


@pytest.mark.parametrize("through_link", [False, True], ids=["a FIFO", "a link to a FIFO"])
def test_an_output_that_is_no_regular_file_is_written_through(charts, through_link):
    fifo = charts.parent / "outside" / "pipe"
    os.mkfifo(fifo)
    named = charts / f"odds-{STAMP}.svg"
    if through_link:
        named.symlink_to(fifo)
    else:
        named = fifo
    got = []
    reader = fifo_read(fifo, got)
    odds_chart(charts, named)       # to the path the user named, as `odds --chart /dev/stdout` does
    reader.join(60)
    assert got and got[0].startswith(b"<svg")
    assert named.is_symlink() == through_link and stat.S_ISFIFO(os.stat(named).st_mode)


def modes(folder):
    return {str(p.relative_to(folder)): stat.S_IMODE(p.lstat().st_mode) for p in [folder, *folder.rglob("*")]}


@pytest.fixture
def open_root(monkeypatch):
    """A data root any local user may look into, removed after the test."""
    root = Path(tempfile.mkdtemp())
    root.chmod(0o755)
    yield root
    shutil.rmtree(root)


def test_what_the_host_makes_is_the_players_alone(open_root, monkeypatch, dev_run):
    def database_gone(*args):
        raise sqlite3.OperationalError("disk I/O error")

    monkeypatch.setattr(storage, "insert_session", database_gone)     # the record goes to the outbox too
    assert dev_run("--data-dir", open_root, "--pace", 0, "--seed", 7, "--stats", "svg").returncode == 3
    data = open_root / "Quorvane_Roulette"
    front_end.install_front_end(data / "frontend")
    server = front_end.SettingsServer(0, data / "frontend", data / "form_data.txt")
    server.server_close()
    assert server.keep({"strategy": "Velmar Trune", "velmar_trun_option": "option 1", "wait": "2"})[0] == 200
    with front_end.frontend_lock(data):
        pass
    found = modes(data)
    assert {name.split("/")[0].split("-")[0] for name in found} == {
        ".", "sessions.sqlite3", "charts", "outbox", "frontend", "form_data.txt", "frontend.lock"}
    assert {name for name, mode in found.items() if mode != (0o700 if (data / name).is_dir() else 0o600)} == set()
    if os.geteuid() == 0:           # another local user reads none of it
        for name in ("sessions.sqlite3", "form_data.txt"):
            reader = subprocess.run(["cat", str(data / name)], user="nobody", capture_output=True, text=True)
            assert reader.returncode != 0 and "Permission denied" in reader.stderr


def test_what_exists_keeps_its_mode(open_root, dev_run):
    data = open_root / "Quorvane_Roulette"
    data.mkdir()
    storage.open_database(data / "sessions.sqlite3").close()
    (data / "sessions.sqlite3").chmod(0o644)
    data.chmod(0o755)
    assert dev_run("--data-dir", open_root, "--pace", 0, "--seed", 7, "--stats", "svg").returncode == 0
    found = modes(data)
    assert (found["."], found["sessions.sqlite3"], found["charts"]) == (0o755, 0o644, 0o700)


def test_a_link_as_the_front_ends_lock_is_refused(tmp_path):
    (tmp_path / "frontend.lock").symlink_to(tmp_path / "made")
    with pytest.raises(messages.Failure, match="the lock file .* cannot be opened"):
        with front_end.frontend_lock(tmp_path):
            pass
    assert not (tmp_path / "made").exists()


def test_a_failed_write_keeps_the_file_and_leaves_no_temporary(tmp_path, monkeypatch):
    path = tmp_path / "form_data.txt"
    path.write_text("old")

    def full_disk(fd):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(os, "fsync", full_disk)
    with pytest.raises(OSError):
        file_writes.replace_file(path, "new")
    assert [p.name for p in tmp_path.iterdir()] == ["form_data.txt"] and path.read_text() == "old"
