"""One import of the installer in a process of its own, for the tests of
simultaneous and interrupted runs.

    python installer_child.py APP FRONT_END [options]

imports Add_strategy_Velmar_Trune from the folder APP with sys._MEIPASS set to
FRONT_END, then prints the module's paths as JSON. The options set the stage
first:

  --user NAME         run as that user (the process must start as root)
  --msvcrt            lock through a stand-in msvcrt module, fcntl hidden
  --ready FILE        create FILE, then wait until FILE.go exists
  --delay SECS        then wait that long
  --slow-read SECS    every open of a page for reading waits that long first
  --pause-write FILE  at the first write of a temporary file, create FILE and
                      wait until FILE.go exists (for ever, when it never does)
"""

import argparse
import builtins
import json
import os
import sys
import time


def wait_for(path):
    while not os.path.exists(path):
        time.sleep(0.002)


def touch(path):
    with open(path, "w"):
        pass


def msvcrt_stand_in():
    """msvcrt.locking over flock, with the Windows module's constants and its
    errors: LK_NBLCK fails at once with EACCES, LK_LOCK gives up with
    EDEADLOCK after a few tries."""
    import errno
    import fcntl
    import types

    module = types.ModuleType("msvcrt")
    module.LK_UNLCK, module.LK_LOCK, module.LK_NBLCK, module.LK_RLCK, module.LK_NBRLCK = range(5)

    def locking(fd, mode, nbytes):
        if mode == module.LK_UNLCK:
            fcntl.flock(fd, fcntl.LOCK_UN)
            return
        for _ in range(3 if mode in (module.LK_LOCK, module.LK_RLCK) else 1):
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                time.sleep(0.01)
        if mode in (module.LK_LOCK, module.LK_RLCK):
            raise OSError(errno.EDEADLOCK, "Resource deadlock avoided")
        raise PermissionError(errno.EACCES, "Permission denied")

    module.locking = locking
    sys.modules["msvcrt"] = module
    sys.modules["fcntl"] = None  # import fcntl now fails, as on Windows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("front_end")
    parser.add_argument("--user")
    parser.add_argument("--msvcrt", action="store_true")
    parser.add_argument("--ready")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--slow-read", type=float, default=0.0)
    parser.add_argument("--pause-write")
    args = parser.parse_args()

    # What the run imports later, imported while the interpreter's own files
    # are still readable to this process.
    import errno, fcntl, re, shutil, tempfile  # noqa: F401,E401

    if args.user:
        import pwd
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
    sys._MEIPASS = args.front_end
    import Add_strategy_Velmar_Trune as m
    print(json.dumps([m.base_path, m.file_path_html, m.file_path_js]))


if __name__ == "__main__":
    main()
