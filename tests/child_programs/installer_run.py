"""Imports the installer in a process of its own and prints the paths it
used, as JSON; options set the stage first, for the tests of runs started
together and of interrupted runs.

    python installer_run.py APP [options]

imports Add_strategy_Velmar_Trune from the folder APP.

  --meipass FOLDER    set sys._MEIPASS to FOLDER first
  --user NAME         run as that user (the process must start as root)
  --msvcrt            lock through a stand-in msvcrt module, fcntl hidden
  --ready FILE        create FILE, then wait until FILE.go exists
  --delay SECS        then wait that long
  --slow-read SECS    every open of a page for reading waits that long first
  --pause-write FILE  at the first write of a page's new contents, create FILE
                      and wait until FILE.go exists
  --no-stderr         import with sys.stderr None, as a windowed host does
  --memory-cap MB     fail with MemoryError beyond that much address space
                      (POSIX), rather than fill the machine's memory
"""

import argparse
import builtins
import json
import os
import sys
import time


def wait_for(path):
    deadline = time.monotonic() + 300  # an orphan does not poll for ever
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            sys.exit(f"{path} never appeared")
        time.sleep(0.002)


def touch(path):
    with open(path, "w"):
        pass


def msvcrt_stand_in():
    """msvcrt.locking over flock, failing as the Windows module does while
    another process holds the lock: at once with EACCES when asked not to
    block, with EDEADLOCK (after its ten seconds of tries) when asked to."""
    import errno
    import fcntl
    import types

    module = types.ModuleType("msvcrt")
    module.LK_UNLCK, module.LK_LOCK, module.LK_NBLCK, module.LK_RLCK, module.LK_NBRLCK = range(5)

    def locking(fd, mode, nbytes):
        try:
            fcntl.flock(fd, fcntl.LOCK_UN if mode == module.LK_UNLCK else fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            if mode in (module.LK_NBLCK, module.LK_NBRLCK):
                raise PermissionError(errno.EACCES, "Permission denied") from None
            raise OSError(errno.EDEADLOCK, "Resource deadlock avoided") from None

    module.locking = locking
    sys.modules["msvcrt"] = module
    sys.modules["fcntl"] = None  # import fcntl now fails, as on Windows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--meipass")
    parser.add_argument("--user")
    parser.add_argument("--msvcrt", action="store_true")
    parser.add_argument("--ready")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--slow-read", type=float, default=0.0)
    parser.add_argument("--pause-write")
    parser.add_argument("--no-stderr", action="store_true")
    parser.add_argument("--memory-cap", type=int)
    args = parser.parse_args()

    if args.memory_cap:
        import resource
        cap = args.memory_cap << 20
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

    if args.user:
        # What the run imports later, imported while the interpreter's own
        # files are still readable to this process.
        import fcntl, pwd, shutil, tempfile  # noqa: F401,E401
        entry = pwd.getpwnam(args.user)
        os.setgroups([])
        os.setgid(entry.pw_gid)
        os.setuid(entry.pw_uid)
    if args.msvcrt:
        msvcrt_stand_in()

    real_open = builtins.open
    paused = []

    def staged_open(file, *rest):
        mode = rest[0] if rest else "r"
        if isinstance(file, int) and "w" in mode and args.pause_write and not paused:
            paused.append(file)
            touch(args.pause_write)
            wait_for(args.pause_write + ".go")
        if isinstance(file, str) and mode == "r":
            time.sleep(args.slow_read)
        return real_open(file, *rest)

    builtins.open = staged_open
    if args.ready:
        touch(args.ready)
        wait_for(args.ready + ".go")
    time.sleep(args.delay)

    sys.path.insert(0, args.app)
    if args.meipass:
        sys._MEIPASS = args.meipass
    if args.no_stderr:
        sys.stderr = None
    import Add_strategy_Velmar_Trune as m
    print(json.dumps([m.base_path, m.file_path_html, m.file_path_js]))


if __name__ == "__main__":
    main()
