"""The host's own files are written without following links: a link planted
where a chart or the front end's lock goes leaves the file it names as it
was, and no file appears outside the data folder."""

import datetime
import errno
import io
import os
import types

import pytest

import answers
import file_writes
import front_end
import Live_Graph
import messages
import odds_report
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


def odds_chart(charts):
    args = types.SimpleNamespace(option="option 1", base_unit=1, balance=100, goal=10, max_loss=100, max_bet=None,
                                 casino="Demo", currency="USD", chart=charts / f"odds-{STAMP}.svg", sessions=None,
                                 json=True, wait=2)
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
