"""Simulated host: how the host writes its own files without following links, for the player alone.

A link put where one of the host's files goes (a chart, the settings, a
report, the front end's lock) must not make the host create or overwrite a
file elsewhere. Every file is opened here, by `open_no_follow`; whole files are
written by `replace_file`: a new file of a fresh name beside the target
(created, never opened through a link), flushed to the disk and moved over
the target, so the target is never half-written and a link standing in its
place is replaced, not followed. `new_file` writes a file of a name not yet
taken, whole or not at all.

What the host makes is the player's alone: folders 0700 (`make_folder`),
files 0600, set on the new file's descriptor. A file that is replaced keeps
the permission bits of the one it replaces; nothing that exists is changed.

`write_output` is for a path the user names (`odds --chart FILE`): a device
or a FIFO there (or a link to one, such as /dev/stdout) is written through;
anything else is replaced as above.
"""

import os
import secrets
import stat
from pathlib import Path

# Flags the platform lacks (O_NOFOLLOW on Windows) count as none; O_BINARY
# keeps Windows' C runtime from translating line ends a second time.
_NO_FOLLOW = (getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOINHERIT", 0)
              | getattr(os, "O_BINARY", 0))
PRIVATE_FILE = 0o600
PRIVATE_FOLDER = 0o700


def open_no_follow(path, flags, mode=PRIVATE_FILE, dir_fd=None):
    """os.open() of `path` (relative to the folder `dir_fd`, when given) that fails (OSError) where its last
    part is a link; a file it creates gets `mode` (the player's alone unless told otherwise)."""
    return os.open(path, flags | _NO_FOLLOW, mode, dir_fd=dir_fd)


def make_folder(path):
    """Makes the folder `path` (and its parents) where it is missing, the last one for the player alone;
    a folder that exists is left as it is."""
    Path(path).mkdir(mode=PRIVATE_FOLDER, parents=True, exist_ok=True)
    return Path(path)


def _write_whole(fd, data):
    """Writes `data` (bytes) through `fd`, flushed to the disk; closes `fd`."""
    with open(fd, "wb", closefd=True) as handle:
        handle.write(data)
        handle.flush()
        os.fsync(handle.fileno())


def _data(text, encoding):
    return text if isinstance(text, bytes) else text.encode(encoding)


def replace_file(path, text, encoding="utf-8"):
    """Writes `text` (str, or bytes as they are) as the whole new contents of the file at `path`.

    On any error the file at `path` is as it was, the new file is removed,
    and the error goes on to the caller."""
    path = Path(path)
    try:
        old = os.lstat(path)
        mode = stat.S_IMODE(old.st_mode) if stat.S_ISREG(old.st_mode) else PRIVATE_FILE
    except OSError:
        mode = PRIVATE_FILE
    while True:
        temp = path.with_name(f".{path.name}.{secrets.token_hex(4)}.tmp")
        try:
            fd = open_no_follow(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
            break
        except FileExistsError:
            continue
    try:
        try:
            if hasattr(os, "fchmod"):
                os.fchmod(fd, mode)     # the mode asked for, whatever the umask took away
        except BaseException:
            os.close(fd)
            raise
        _write_whole(fd, _data(text, encoding))
        os.replace(temp, path)
    except BaseException:
        try:
            os.remove(temp)
        except OSError:
            pass
        raise


def new_file(path, data):
    """Writes the bytes `data` to a new file at `path` (FileExistsError when the name is taken, a link
    included), the player's alone; on any error no file is left at `path`."""
    fd = open_no_follow(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
    try:
        _write_whole(fd, data)
    except BaseException:
        try:
            os.remove(path)
        except OSError:
            pass
        raise


def write_output(path, text, encoding="utf-8"):
    """Writes `text` to the path the user named: through a device or a FIFO found there (a link to one
    followed), else as a whole new file by `replace_file`."""
    try:
        fd = os.open(path, os.O_WRONLY | _NON_BLOCKING | getattr(os, "O_CLOEXEC", 0))
    except OSError as exc:
        refused = exc
    else:
        try:
            regular = stat.S_ISREG(os.fstat(fd).st_mode)
        except BaseException:
            os.close(fd)
            raise
        if regular:
            os.close(fd)
            return replace_file(path, text, encoding)
        return _write_through(fd, text, encoding)
    try:
        found = os.stat(path)
    except FileNotFoundError:       # nothing there, or a link to nothing
        return replace_file(path, text, encoding)
    if stat.S_ISREG(found.st_mode):  # a file this user may not open for writing: replaced, as any file
        return replace_file(path, text, encoding)
    if stat.S_ISFIFO(found.st_mode):  # no reader yet: wait for one, as a shell's redirection does
        return _write_through(os.open(path, os.O_WRONLY | getattr(os, "O_CLOEXEC", 0)), text, encoding)
    raise refused


_NON_BLOCKING = getattr(os, "O_NONBLOCK", 0)     # a FIFO without a reader is not waited for here


def _write_through(fd, text, encoding):
    with open(fd, "wb", closefd=True) as handle:
        if _NON_BLOCKING:
            os.set_blocking(fd, True)
        handle.write(_data(text, encoding))
