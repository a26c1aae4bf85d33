"""The installer's run at its edges, each in processes of its own: imports
started at the same moment, a run killed half-way through a rewrite, and a
page whose owner, links or folder the rewrite must leave as they are."""

import json
import os
import shutil
import stat
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

import pytest

from conftest import BUILD
from conftest import finish_child
from test_installer import FRONTEND, MODULE, expected_page, expected_script, on_disk, start_installer

PAGES = ["index.html", "scripts.js"]
LOCKS = [".index.html.lock", ".scripts.js.lock"]
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
STARTED = []  # the children of the running test


@pytest.fixture
def site():
    """A copy of the built installer (app/) and of the stand-in front end
    (front/) in a folder every user may enter, so that a run may also be made
    as another user."""
    root = Path(tempfile.mkdtemp(prefix="velmar-installer-"))
    root.chmod(0o755)
    app, front = root / "app", root / "front"
    app.mkdir()
    built = BUILD / "installer" / (MODULE + sysconfig.get_config_var("EXT_SUFFIX"))
    shutil.copy(built, app / built.name)
    shutil.copytree(FRONTEND, front)
    for path in [app, front, *app.iterdir(), *front.iterdir()]:
        path.chmod(0o755 if path.is_dir() else 0o644)
    yield root
    for proc in STARTED:  # children a failed test left waiting
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    STARTED.clear()
    for path in root.rglob("*"):  # a test may leave a folder read-only
        if path.is_dir():
            path.chmod(0o755)
    shutil.rmtree(root)


def start(site, *options):
    STARTED.append(start_installer(site / "app", "--meipass", str(site / "front"), *options))
    return STARTED[-1]


def run(site, *options):
    return finish_child(start(site, *options)).stdout


def wait_for(path, proc):
    deadline = time.monotonic() + 60
    while not path.exists():
        assert proc.poll() is None, proc.communicate()
        assert time.monotonic() < deadline, f"{path} never appeared"
        time.sleep(0.005)


def assert_patched_once(front):
    """The pages hold exactly what one run leaves."""
    html, js = (FRONTEND / "index.html").read_text(), (FRONTEND / "scripts.js").read_text()
    assert (front / "index.html").read_bytes() == on_disk(expected_page(html))
    assert (front / "scripts.js").read_bytes() == on_disk(expected_script(js))


def nobody():
    import pwd  # POSIX only, as is everything that uses it
    return pwd.getpwnam("nobody")


def temporaries(front):
    return sorted(p.name for p in front.iterdir() if p.name.endswith(".tmp"))


# ---- simultaneous imports ----

@pytest.mark.parametrize("locking", [
    pytest.param([], id="native"),
    pytest.param(["--msvcrt"], id="msvcrt stand-in",
                 marks=pytest.mark.skipif(sys.platform == "win32", reason="native is msvcrt here")),
])
def test_simultaneous_imports_leave_what_one_leaves(site, locking):
    # Every read of a page is slowed and the starts are staggered by half a
    # read: without a lock, a run would find a page without the block that
    # another run is about to write, and insert it again.
    front = site / "front"
    for trial in range(3):
        for name in PAGES:
            shutil.copy(FRONTEND / name, front / name)
        ready = [site / f"ready-{trial}-{k}" for k in range(3)]
        procs = [start(site, "--ready", str(r), "--delay", str(0.025 * k), "--slow-read", "0.05", *locking)
                 for k, r in enumerate(ready)]
        for r, proc in zip(ready, procs):
            wait_for(r, proc)
        for r in ready:
            Path(str(r) + ".go").touch()
        for proc in procs:
            finish_child(proc)
        assert_patched_once(front)
        assert sorted(p.name for p in front.iterdir() if p.name.startswith(".")) == LOCKS


def test_a_run_waits_for_the_lock_and_spares_the_running_ones_temporary(site):
    front = site / "front"
    paused = site / "paused"
    first = start(site, "--pause-write", str(paused))
    wait_for(paused, first)
    [live] = temporaries(front)
    started = site / "started"
    started.with_name("started.go").touch()
    second = start(site, "--ready", str(started))
    wait_for(started, second)
    time.sleep(0.5)
    assert second.poll() is None, "the second run did not wait for the first"
    assert temporaries(front) == [live]
    Path(str(paused) + ".go").touch()
    finish_child(first)
    finish_child(second)
    assert_patched_once(front)
    assert temporaries(front) == []


# ---- interrupted rewrites ----

def test_next_run_removes_a_killed_runs_temporary_and_nothing_else(site):
    front = site / "front"
    others = [".index.html.tmp", ".index.html.abcdefgh.tmp.bak", "index.html.abcdefgh.tmp",
              ".styles.css.abcdefgh.tmp", ".index.htm.abcdefgh.tmp", ".index.html.ABCDEFGH.tmp"]
    for name in others:
        (front / name).write_text("not the installer's")
    paused = site / "paused"
    killed = start(site, "--pause-write", str(paused))
    wait_for(paused, killed)
    killed.kill()
    killed.wait()
    [left] = [n for n in temporaries(front) if n not in others]
    assert left.startswith(".index.html.")
    assert (front / "index.html").read_bytes() == (FRONTEND / "index.html").read_bytes()

    run(site)
    assert_patched_once(front)
    assert temporaries(front) == sorted(n for n in others if n.endswith(".tmp"))
    for name in others:
        assert (front / name).read_text() == "not the installer's"


# ---- what the page is ----

@pytest.mark.skipif(not IS_ROOT, reason="giving a page to another user needs root")
def test_page_of_another_user_keeps_owner_group_and_mode(site):
    front, user = site / "front", nobody()
    for name in PAGES:
        os.chown(front / name, user.pw_uid, user.pw_gid)
        (front / name).chmod(0o664)
    run(site)
    assert_patched_once(front)
    for name in PAGES:
        st = (front / name).stat()
        assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (user.pw_uid, user.pw_gid, 0o664)


def test_hard_linked_page_stays_one_file(site):
    front, elsewhere = site / "front", site / "elsewhere"
    elsewhere.mkdir()
    for name in PAGES:
        os.link(front / name, elsewhere / name)
    run(site)
    assert_patched_once(front)
    for name in PAGES:
        page, link = (front / name).stat(), (elsewhere / name).stat()
        assert (page.st_ino, page.st_nlink) == (link.st_ino, 2)
    assert temporaries(front) == []


@pytest.mark.skipif(sys.platform == "win32", reason="a read-only folder still takes new files on Windows")
def test_writable_page_in_a_read_only_folder_is_patched(site):
    # Root may write into any folder: the run is then made as nobody, who owns
    # the pages but not the folder.
    front = site / "front"
    as_user = []
    if IS_ROOT:
        for name in PAGES:
            os.chown(front / name, nobody().pw_uid, nobody().pw_gid)
        as_user = ["--user", "nobody"]
    inodes = [(front / name).stat().st_ino for name in PAGES]
    front.chmod(0o555)
    *printed, report = run(site, *as_user).splitlines()
    assert printed == [] and json.loads(report)[0] == str(front)
    assert_patched_once(front)
    assert [(front / name).stat().st_ino for name in PAGES] == inodes  # still the same files
    assert sorted(p.name for p in front.iterdir()) == ["index.html", "scripts.js", "styles.css"]
