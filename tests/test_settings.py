"""The saved settings: the reader and the picker, and a live session that
takes its option and scan count from the file the front end saves."""

import _thread
import contextlib
import json
import os
import signal
import threading

import pytest

from conftest import Recorder, block_growth
from fake_table import (closing, install, module_entries, placed_old_way, play, scan, settled,
                        table_op)


# ---- read_data_from_file and process_data ----

@pytest.mark.parametrize("content, expected", [
    ("null", None),
    ('{"velmar_trun_option": "option 2", "wait": "7"}', {"velmar_trun_option": "option 2", "wait": "7"}),
    ('[1, 2]', [1, 2]),
])
def test_reader_decodes_the_file(vt, tmp_path, content, expected):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    opened = []
    vt.open = lambda *args: opened.append((args, open(*args))) or opened[-1][1]
    assert vt.read_data_from_file(str(path)) == expected
    [(args, file)] = opened
    assert type(args[0]) is int and args[1:] == ("r",) and file.closed     # text, through its descriptor


# How the strategy opens the settings file: never through a link, never waiting on a FIFO, not inherited.
NO_FOLLOW = sum(getattr(os, flag, 0) for flag in ("O_NOFOLLOW", "O_NONBLOCK", "O_CLOEXEC", "O_NOINHERIT",
                                                  "O_BINARY"))


def traced_os(vt, log):
    """The module's `os`, every call logged and answered by the real one."""
    names = ("getenv", "makedirs", "stat", "open", "fstat", "ftruncate", "close")
    traced = Recorder(log, "os.", {name: getattr(os, name) for name in names})
    object.__setattr__(traced, "path", Recorder(log, "os.path.", {"join": os.path.join}))
    vt.os = traced


def test_reader_does_not_open_an_empty_file(vt, log, tmp_path):
    path = tmp_path / "form_data.txt"
    path.write_text("")
    vt.open = Recorder(log).open
    assert vt.read_data_from_file(str(path)) is None
    assert log == []


@pytest.mark.parametrize("content", ["   ", "{", '{"wait": }'])
def test_reader_closes_the_file_when_decoding_fails(vt, tmp_path, content):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    opened = []
    vt.open = lambda *args: opened.append(open(*args)) or opened[-1]
    with pytest.raises(json.JSONDecodeError) as excinfo:
        vt.read_data_from_file(str(path))
    assert opened[0].closed
    assert module_entries(excinfo.value) == ["Velmar_Trune.read_data_from_file"]


def test_reader_of_a_missing_file_raises(vt, tmp_path):
    with pytest.raises(FileNotFoundError) as excinfo:
        vt.read_data_from_file(str(tmp_path / "form_data.txt"))
    assert module_entries(excinfo.value) == ["Velmar_Trune.read_data_from_file"]


@pytest.mark.parametrize("data, expected", [
    ({"velmar_trun_option": "option 2", "wait": "7"}, ("option 2", "7")),  # the count stays text
    ({"wait": 3}, (None, 3)),
    ({}, (None, None)),
    ({"velmar_trun_option": "option 1", "wait": 2, "theme": "dark"}, ("option 1", 2)),
])
def test_process_data_picks_the_two_settings(vt, data, expected):
    assert vt.process_data(data) == expected


def test_process_data_asks_get_with_the_key_only(vt, log):
    data = Recorder(log, "data.", {"get": lambda key: key.upper()})
    assert vt.process_data(data) == ("VELMAR_TRUN_OPTION", "WAIT")
    assert log == [("data.get", ("velmar_trun_option",)), ("data.get", ("wait",))]


# ---- a session that reads the saved settings ----

@pytest.fixture
def settings_file(monkeypatch, tmp_path):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    return tmp_path / "Quorvane_Roulette" / "form_data.txt"


def save(path, content):
    path.parent.mkdir(exist_ok=True)
    path.write_text(content if isinstance(content, str) else json.dumps(content))


def record_settings_calls(vt, log):
    """Logs the session's calls of the reader and the picker (both still run)."""
    for name in ["read_data_from_file", "process_data"]:
        real = getattr(vt, name)
        setattr(vt, name, lambda arg, real=real, name=name: log.append((name, (arg,))) or real(arg))


def one_round(scan_times):
    """The first round at the default table: scanned when a count is set; 8 wins."""
    return [table_op("max_bets"), table_op("can_I_bet"), *([scan(100, scan_times, True)] if scan_times else []),
            *placed_old_way("option 1", 8, 100), *settled(),
            *closing([0, 1], [100, 128], (1, 100, 1, 128, "Won"))]


@pytest.mark.parametrize("wait, scan_times", [
    ("5", 5), (7, 7), (3.9, 3),
    (" ", 0), ("", 0), (None, 0), (False, 0),
])
def test_session_takes_option_and_scan_count_from_the_file(vt, log, settings_file, wait, scan_times):
    settings = {"velmar_trun_option": "option 1", "wait": wait}
    save(settings_file, settings)
    install(vt, log, result_check=[8])
    record_settings_calls(vt, log)
    play(vt, number=0, goal=1)
    counted = [("process_data", (settings,))] if scan_times else []
    assert log == [("read_data_from_file", (str(settings_file),)),
                   ("process_data", (settings,)), ("process_data", (settings,)), *counted,
                   ("print", ("option 1",)), ("time.time", ()), table_op("is_light"), *one_round(scan_times)]
    assert [type(call[1][6]) for call in log if call[0] == "scan_n_numbers"] == ([int] if scan_times else [])
    assert settings_file.read_text() == ""  # emptied: the next session waits for new settings


def test_the_file_is_read_and_emptied_through_descriptors_that_follow_no_link(vt, log, settings_file):
    settings = {"velmar_trun_option": "option 1", "wait": ""}
    save(settings_file, settings)
    install(vt, log, result_check=[8])
    traced_os(vt, log)
    vt.open = lambda *args: log.append(("open", args)) or open(*args)
    play(vt, number=0, goal=1)
    path = str(settings_file)
    settings_calls = log[:log.index(("print", ("option 1",)))]
    reading, emptying = settings_calls[6][1][0], settings_calls[-1][1][0]     # the two descriptors
    assert settings_calls == [
        ("os.getenv", ("APPDATA",)), ("os.path.join", (str(settings_file.parent.parent), "Quorvane_Roulette")),
        ("os.makedirs", (str(settings_file.parent),), {"exist_ok": True}),
        ("os.path.join", (str(settings_file.parent), "form_data.txt")),
        ("os.stat", (path,)), ("os.open", (path, os.O_RDONLY | NO_FOLLOW, 0o600)), ("open", (reading, "r")),
        ("os.fstat", (reading,)),
        ("os.open", (path, os.O_WRONLY | os.O_CREAT | NO_FOLLOW, 0o600)), ("os.fstat", (emptying,)),
        ("os.ftruncate", (emptying, 0)), ("os.close", (emptying,))]
    assert settings_file.read_text() == ""


VICTIM = {"velmar_trun_option": "option 1", "wait": 0}       # another file, which a session could even play


def replaced_by(make):
    def swap(path, victim):
        path.unlink()
        make(path, victim)
    return swap


def new_settings(path, victim):
    fresh = path.with_suffix(".new")
    fresh.write_text(json.dumps({"velmar_trun_option": "option 2", "wait": 1}))
    os.replace(fresh, path)


# What stands at the settings file's name when the session empties it, put there after the session read it:
# the error the session ends with (None: it plays), and what the name then holds.
POSIX_ONLY = pytest.mark.skipif(os.name == "nt", reason="links and FIFOs of this kind are POSIX's")
SWAPS = [
    pytest.param(replaced_by(lambda p, v: p.symlink_to(v)), OSError, None, id="a link to another file",
                 marks=POSIX_ONLY),
    pytest.param(replaced_by(lambda p, v: os.link(v, p)), None, VICTIM, id="a hard link to another file"),
    pytest.param(replaced_by(lambda p, v: os.mkfifo(p)), OSError, None, id="a FIFO", marks=POSIX_ONLY),
    pytest.param(new_settings, None, {"velmar_trun_option": "option 2", "wait": 1}, id="new settings saved"),
]


@pytest.mark.parametrize("swap, error, left", SWAPS)
def test_the_session_empties_only_the_regular_file_it_read(vt, log, settings_file, tmp_path, swap, error, left):
    victim = tmp_path / "victim.json"
    victim.write_text(json.dumps(VICTIM))
    save(settings_file, {"velmar_trun_option": "option 1", "wait": ""})
    install(vt, log, result_check=[8])
    reader = vt.read_data_from_file

    def read_then_swap(path):
        data = reader(path)
        swap(settings_file, victim)
        return data

    vt.read_data_from_file = read_then_swap
    with deadline(30), (pytest.raises(error) if error else contextlib.nullcontext()) as ended:
        play(vt, number=0, goal=1)
    assert not isinstance(getattr(ended, "value", None), TimeoutError)      # refused at once, not waited on
    assert json.loads(victim.read_text()) == VICTIM          # the other file is as it was
    if left is not None:
        assert json.loads(settings_file.read_text()) == left


@POSIX_ONLY
def test_settings_behind_a_link_are_neither_read_nor_emptied(vt, log, settings_file, tmp_path):
    victim = tmp_path / "victim.json"
    victim.write_text(json.dumps(VICTIM))
    settings_file.parent.mkdir()
    settings_file.symlink_to(victim)
    install(vt, log)
    with pytest.raises(OSError) as excinfo:
        play(vt, number=0)
    assert module_entries(excinfo.value) == ["Velmar_Trune.Velmar_Trune_Strategy", "Velmar_Trune.read_data_from_file"]
    assert json.loads(victim.read_text()) == VICTIM and log == []


def test_session_makes_the_settings_folder(vt, log, settings_file):
    install(vt, log)
    with pytest.raises(FileNotFoundError) as excinfo:
        play(vt, number=0)
    assert settings_file.parent.is_dir() and not settings_file.exists()
    assert module_entries(excinfo.value) == ["Velmar_Trune.Velmar_Trune_Strategy", "Velmar_Trune.read_data_from_file"]
    assert log == []


def test_session_with_a_count_int_cannot_read(vt, log, settings_file):
    save(settings_file, {"velmar_trun_option": "option 1", "wait": "abc"})
    install(vt, log)
    with pytest.raises(ValueError, match="invalid literal for int"):
        play(vt, number=0)
    assert settings_file.read_text() == "" and log == []


def test_settings_given_by_the_caller_leave_the_file_alone(vt, log, settings_file):
    save(settings_file, {"velmar_trun_option": "option 1", "wait": 3})
    install(vt, log, result_check=[8])
    play(vt, number=["option 2", 0], goal=1)
    assert json.loads(settings_file.read_text()) == {"velmar_trun_option": "option 1", "wait": 3}
    assert log[0] == ("print", ("option 2",))


@contextlib.contextmanager
def deadline(seconds):
    """Interrupts the main thread with TimeoutError if the block runs too long: by a real signal where the
    system has timers (a call blocked in the system is interrupted too), else from a thread."""
    def expire(signum, frame):
        raise TimeoutError(f"still waiting after {seconds} s")

    if hasattr(signal, "setitimer"):
        previous = signal.signal(signal.SIGALRM, expire)
        signal.setitimer(signal.ITIMER_REAL, seconds)
        try:
            yield
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        return
    previous = signal.signal(signal.SIGINT, expire)
    timer = threading.Timer(seconds, _thread.interrupt_main)
    timer.start()
    try:
        yield
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("first_content", ["", "null"])
def test_session_waits_until_settings_are_written(vt, log, settings_file, first_content):
    save(settings_file, first_content)
    os.utime(settings_file, (0, 0))  # the session's emptying of the file shows as a new modification time

    def front_end_saves():
        while os.stat(settings_file).st_mtime == 0:
            pass  # spins on the interpreter's lock: runs only if the waiting session lets it
        fresh = settings_file.with_suffix(".new")
        fresh.write_text(json.dumps({"velmar_trun_option": "option 1", "wait": ""}))
        while True:
            try:
                os.replace(fresh, settings_file)
                break
            except PermissionError:
                pass  # Windows: the session has the file open just now; a front end tries again

    writer = threading.Thread(target=front_end_saves, daemon=True)
    install(vt, log, result_check=[8])
    reader = vt.read_data_from_file

    def logged_read(path):
        log.append(("read_data_from_file",))
        return reader(path)

    vt.read_data_from_file = logged_read
    writer.start()
    with deadline(30):
        play(vt, number=0, goal=1)
    writer.join()
    # read, then a half-second pause before every read again, and no host
    # operation while waiting; the settings written later are played
    waited = log.index(("print", ("option 1",)))
    assert waited >= 3 and log[:waited] == [("read_data_from_file",)] + [
        ("time.sleep", (0.5,)), ("read_data_from_file",)] * ((waited - 1) // 2)
    assert log[waited:] == [("print", ("option 1",)), ("time.time", ()), table_op("is_light"), *one_round(0)]
    assert settings_file.read_text() != ""  # the new settings are kept for the next session


def test_repeated_sessions_from_the_file_do_not_leak(vt, log, settings_file):
    vt.print = lambda *args: None
    cases = [
        ({"velmar_trun_option": "option 1", "wait": "2"}, 0),
        ({"velmar_trun_option": "option 2", "wait": " "}, 0),
        ({"velmar_trun_option": "option 1", "wait": "abc"}, 0),
        ({"velmar_trun_option": None, "wait": None}, 0),
        (None, 0),  # no file
        ("{", 0),
    ]

    def all_sessions():
        for content, number in cases:
            if content is None:
                settings_file.unlink(missing_ok=True)
            else:
                save(settings_file, content)
            log.clear()
            install(vt, log, result_check=[8])
            try:
                play(vt, number=number, goal=1)
            except Exception:
                pass
        log.clear()

    repeats = 100
    assert block_growth(all_sessions, repeats) < len(cases) * repeats // 2
