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

from conftest import BUILD, finish_child, run_child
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


def start(site, *options, wait="inf"):
    """A run on the site's front end. `wait` is how long it may wait for other
    runs' locks (VELMAR_INSTALL_LOCK_WAIT): as long as they take unless a test
    says otherwise, so that no test depends on how soon another run ends."""
    STARTED.append(start_installer(site / "app", "--meipass", str(site / "front"), *options,
                                   env={"VELMAR_INSTALL_LOCK_WAIT": wait}))
    return STARTED[-1]


def run(site, *options):
    return finish_child(start(site, *options)).stdout


def wait_for(path, proc):
    """Until the child makes `path`; it fails the test if the child ends first
    (a child left waiting gives up on its own after a few minutes)."""
    while not path.exists():
        assert proc.poll() is None, proc.communicate()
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


@pytest.mark.parametrize("locking", [
    pytest.param([], id="native"),
    pytest.param(["--msvcrt"], id="msvcrt stand-in",
                 marks=pytest.mark.skipif(sys.platform == "win32", reason="native is msvcrt here")),
])
def test_a_run_waits_for_the_lock_says_so_once_and_spares_the_running_ones_temporary(site, locking):
    front = site / "front"
    paused = site / "paused"
    first = start(site, "--pause-write", str(paused))
    wait_for(paused, first)
    [live] = temporaries(front)
    second = start(site, *locking)
    waiting = f"Add_strategy_Velmar_Trune: waiting for {front / LOCKS[0]}, held by another run\n"
    assert second.stderr.readline() == waiting  # blocks until the second run waits
    assert second.poll() is None and temporaries(front) == [live]
    Path(str(paused) + ".go").touch()
    finish_child(first)
    # The page's lock is taken twice (two insertions): the second take may
    # have to wait again, for the first run's second take, but says so once.
    assert finish_child(second).stderr.count(LOCKS[0]) <= 1
    assert_patched_once(front)
    assert temporaries(front) == []


WAIT_SETTING = "VELMAR_INSTALL_LOCK_WAIT"
BAD_SETTING = f"Add_strategy_Velmar_Trune: {WAIT_SETTING} must be a number of seconds, 0 or more, not {{!r}}; " \
              "waiting at most 30\n"


@pytest.mark.parametrize("setting, locking, told, gives_up", [
    ("0.2", [], [], True),
    pytest.param("0.2", ["--msvcrt"], [], True, id="0.2-msvcrt stand-in",
                 marks=pytest.mark.skipif(sys.platform == "win32", reason="native is msvcrt here")),
    ("0", [], [], True),
    ("soon", [], [BAD_SETTING.format("soon")], False),
    ("-1", [], [BAD_SETTING.format("-1")], False),
    ("nan", [], [BAD_SETTING.format("nan")], False),
])
def test_the_wait_for_a_held_lock_is_bounded(site, setting, locking, told, gives_up):
    # The first run holds the page's lock, paused in its rewrite, until it is
    # let go. A second run waits for as long as the setting says, then goes
    # on without the lock; a setting that is no number of seconds is told
    # and the default (far longer than this test) is used.
    front = site / "front"
    lock = front / LOCKS[0]
    paused = site / "paused"
    holder = start(site, "--pause-write", str(paused))
    wait_for(paused, holder)
    second = start(site, *locking, wait=setting)
    waiting = f"Add_strategy_Velmar_Trune: waiting for {lock}, held by another run\n"
    assert [second.stderr.readline() for _ in range(len(told) + 1)] == [*told, waiting]
    if gives_up:
        assert second.wait(timeout=120) == 0  # on its own, its few lines in the pipe
        assert holder.poll() is None  # still holding the lock
        rest = second.stderr.read()  # on through the same buffer
        assert rest == (f"Add_strategy_Velmar_Trune: gave up waiting for {lock} after {setting} seconds "
                        f"({WAIT_SETTING}); this run goes on without the locks that other runs hold\n")
    Path(str(paused) + ".go").touch()
    finish_child(holder)
    if not gives_up:
        assert "gave up" not in second.stderr.read() and second.wait() == 0
    # Where the second run went on alone, the holder finds the page it read
    # replaced and leaves it as it is; or, where the new page was given the
    # old one's inode (under Wine), it writes the page with its first block
    # over it and then finds the second block missing and inserts it: one
    # copy of each either way.
    assert_patched_once(front)
    assert temporaries(front) == []


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX file modes")
def test_lock_files_are_for_this_user_alone(site):
    # Another user who could open the lock file could hold it for as long as
    # they like.
    run(site)
    for name in LOCKS:
        st = (site / "front" / name).lstat()
        assert (st.st_uid, stat.S_IMODE(st.st_mode)) == (os.getuid(), 0o600)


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


# ---- what others who can write the folder may put in it ----

SWAP_TEMPORARIES = """
import os, sys
front, target, *user = sys.argv[1:]
if user:  # the interpreter's own files may be closed to that user: switch once started
    os.setgroups([])
    os.setgid(int(user[1]))
    os.setuid(int(user[0]))
for name in os.listdir(front):
    if name.startswith(".index.html.") and name.endswith(".tmp"):
        os.remove(os.path.join(front, name))
        os.symlink(target, os.path.join(front, name))
"""


def other_user(case):
    """The uid and gid of the folder's owner when it is another user."""
    if case == "nobody":
        if not IS_ROOT:
            pytest.skip("a folder of another user needs root")
        return [nobody().pw_uid, nobody().pw_gid]
    return []


@pytest.mark.skipif(sys.platform == "win32", reason="making links needs a privilege on Windows")
@pytest.mark.parametrize("owner", ["this user", "nobody"])
def test_temporary_swapped_for_a_link_touches_nothing_else(site, owner):
    # While the run writes the page's new contents, a watcher process of the
    # folder's owner puts a link to a file only root may read where the
    # run's temporary file is. In another user's folder the run makes no
    # temporary file at all; in its own, the replacement is refused.
    front, secret = site / "front", site / "secret"
    secret.write_text("root only")
    secret.chmod(0o600)
    as_owner = other_user(owner)
    if as_owner:
        os.chown(front, *as_owner)
    original = (front / "index.html").read_text()
    paused = site / "paused"
    proc = start(site, "--pause-write", str(paused))
    wait_for(paused, proc)
    run_child("-c", SWAP_TEMPORARIES, front, secret, *as_owner)
    Path(str(paused) + ".go").touch()
    done = finish_child(proc)

    st = secret.lstat()
    assert (st.st_uid, stat.S_IMODE(st.st_mode), secret.read_text()) == (os.getuid(), 0o600, "root only")
    assert not any(p.is_symlink() for p in front.iterdir())
    assert temporaries(front) == []
    assert len(done.stdout.splitlines()) == 1  # the paths only: nothing new on standard output
    if as_owner:
        assert_patched_once(front)
    else:
        assert "is left as it was" in done.stderr
        assert (front / "index.html").read_text().count('<option value="Velmar Trune">') == 0
        assert original.splitlines()[0] == (front / "index.html").read_text().splitlines()[0]


@pytest.mark.skipif(sys.platform == "win32", reason="no links or FIFOs in the folder on Windows")
@pytest.mark.parametrize("plant, options, told", [
    ("link", [], ""),
    ("fifo", [], "is not a regular file; going on without the lock"),
    ("fifo", ["--no-stderr"], ""),
], ids=["link", "FIFO", "FIFO, no sys.stderr"])
def test_lock_file_that_is_no_regular_file_is_not_used(site, plant, options, told):
    front, elsewhere = site / "front", site / "elsewhere"
    elsewhere.mkdir()
    lock = front / LOCKS[0]
    if plant == "link":
        lock.symlink_to(elsewhere / "made")
    else:
        os.mkfifo(lock)
    done = finish_child(start(site, *options))
    assert told in done.stderr
    assert_patched_once(front)
    assert list(elsewhere.iterdir()) == []
    assert lock.is_symlink() if plant == "link" else stat.S_ISFIFO(lock.lstat().st_mode)


def insert_with_hook(inst, path, hook, after_open=True):
    """add_code_after_line(path, "\nX\n", "K"), with `hook()` run at each open
    of a file for reading, after the open or before it: the operation's
    `open` is looked up in the module's namespace before the builtins."""
    real_open = open

    def hooked_open(file, mode="r", *rest):
        if mode == "r" and not after_open:
            hook()
        opened = real_open(file, mode, *rest)
        if mode == "r" and after_open:
            hook()
        return opened

    inst.open = hooked_open
    try:
        return inst.add_code_after_line(str(path), "\nX\n", "K")
    finally:
        del inst.open


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX folder permissions")
def test_page_swapped_after_it_was_read_is_left_alone(inst, tmp_path, capsys):
    # In a folder others can write, the rewrite happens in place; another
    # file put under the page's name between the read and the write stays as
    # it is.
    tmp_path.chmod(0o777)
    page, other = tmp_path / "index.html", tmp_path / "other"
    page.write_text("K\nL\n")
    other.write_text("K\nnot the page\n")
    insert_with_hook(inst, page, lambda: other.exists() and os.replace(other, page))  # after the read's open
    captured = capsys.readouterr()
    assert captured.out == "" and "changed while it was patched" in captured.err
    assert page.read_text() == "K\nnot the page\n"
    assert [p.name for p in tmp_path.iterdir()] == ["index.html"]


# ---- pages that are no regular files ----

def refused(path, kind):
    return f"Add_strategy_Velmar_Trune: {path} names {kind}, not a regular file; it is left as it is\n"


@pytest.mark.skipif(sys.platform == "win32", reason="no FIFOs or /dev/zero on Windows")
def test_run_refuses_a_fifo_and_a_link_to_a_device(site):
    # The open of a FIFO would wait for a writer for ever, and /dev/zero reads
    # for ever: the run neither blocks nor grows, and leaves both as they are.
    front = site / "front"
    html, js = front / "index.html", front / "scripts.js"
    html.unlink()
    os.mkfifo(html)
    js.unlink()
    js.symlink_to("/dev/zero")
    cap = [] if os.environ.get("VELMAR_SANITIZED") else ["--memory-cap", "1024"]  # the sanitizers reserve more
    done = finish_child(start(site, *cap), timeout=120)
    # Told once for each of the two insertions into each page.
    assert done.stderr == 2 * refused(html, "a FIFO") + 2 * refused(js, "a character device")
    assert len(done.stdout.splitlines()) == 1  # the paths only
    assert stat.S_ISFIFO(html.lstat().st_mode) and os.readlink(js) == "/dev/zero"
    assert sorted(p.name for p in front.iterdir()) == ["index.html", "scripts.js", "styles.css"]  # no lock files
    assert not Path("/dev/.zero.lock").exists()


@pytest.mark.skipif(sys.platform == "win32", reason="no device to link to on Windows")
@pytest.mark.parametrize("swapped", [False, True], ids=["link to a device", "device put in its place after the look"])
def test_operation_leaves_a_device_alone(inst, tmp_path, capsys, swapped):
    # The page is looked at before it is opened, and what was opened is looked
    # at again before it is read: a link to /dev/null put in the page's place
    # between the two is refused as well.
    page = tmp_path / "index.html"
    if swapped:
        page.write_text("K\n")
    else:
        page.symlink_to(os.devnull)

    def swap():
        if not page.is_symlink():
            page.unlink()
            page.symlink_to(os.devnull)

    assert insert_with_hook(inst, page, swap, after_open=False) is None
    captured = capsys.readouterr()
    assert (captured.out, captured.err) == ("", refused(page, "a character device"))
    assert os.readlink(page) == os.devnull


@pytest.mark.skipif(sys.platform == "win32", reason="making links needs a privilege on Windows")
def test_page_link_re_pointed_after_the_read_leaves_both_pages_alone(inst, tmp_path, capsys):
    # In the user's own folder the page is replaced through a temporary file;
    # a link to it re-pointed to another page between the read and the
    # replacement must not give that page this one's text.
    tmp_path.chmod(0o700)
    page, other, link = tmp_path / "page.html", tmp_path / "other.html", tmp_path / "index.html"
    page.write_text("K\nL\n")
    other.write_text("K\nnot the page\n")
    link.symlink_to(page)

    def re_point():
        if link.resolve() == page:
            link.unlink()
            link.symlink_to(other)

    insert_with_hook(inst, link, re_point)  # after the page was opened for its read
    captured = capsys.readouterr()
    assert (captured.out, captured.err) == (
        "", f"Add_strategy_Velmar_Trune: {link} changed while it was patched; it is left as it is\n")
    assert (page.read_text(), other.read_text()) == ("K\nL\n", "K\nnot the page\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["index.html", "other.html", "page.html"]
