"""Simulated host: how the host writes its own files without following links.

A link put where one of the host's files goes (a chart, the settings, the
front end's lock) must not make the host create or overwrite a file
elsewhere. Every file is opened here, by `open_no_follow`; whole files are
written by `replace_file`: a new file of a fresh name beside the target
(created, never opened through a link), flushed to the disk and moved over
the target, so the target is never half-written and a link standing in its
place is replaced, not followed.
"""

import os
import secrets
from pathlib import Path

# Flags the platform lacks (O_NOFOLLOW on Windows) count as none; O_BINARY
# keeps Windows' C runtime from translating line ends a second time.
_NO_FOLLOW = (getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOINHERIT", 0)
              | getattr(os, "O_BINARY", 0))


def open_no_follow(path, flags, mode=0o666):
    """os.open() of `path` that fails (OSError) where its last part is a link."""
    return os.open(path, flags | _NO_FOLLOW, mode)


def replace_file(path, text, encoding="utf-8"):
    """Writes `text` as the whole new contents of the file at `path`.

    On any error the file at `path` is as it was, the new file is removed,
    and the error goes on to the caller."""
    path = Path(path)
    while True:
        temp = path.with_name(f".{path.name}.{secrets.token_hex(4)}.tmp")
        try:
            fd = open_no_follow(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
            break
        except FileExistsError:
            continue
    try:
        try:
            handle = open(fd, "w", encoding=encoding)
        except BaseException:
            os.close(fd)
            raise
        with handle:
            handle.write(text)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.remove(temp)
        except OSError:
            pass
        raise
