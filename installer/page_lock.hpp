// The lock the import-time run holds on a page while it looks for a block
// and rewrites the page, so that runs started together leave what one run
// leaves, and the clean-up that the lock makes safe.
//
// The lock is an OS lock on a file of its own beside the page, named after
// it with a leading dot and ".lock" (".index.html.lock"), never on the page:
// Windows enforces its locks, which would stop the page being replaced. It
// is taken with fcntl.flock where the interpreter has fcntl and with
// msvcrt.locking on byte 0 of the file where it has msvcrt, so the OS drops
// it when a process dies holding it. The lock file stays after the run.
//
// While it holds the lock, a run removes the temporary files that rewrites of
// the page left when they were interrupted: temporary files are only made
// under the lock, so none of them belongs to a rewrite still under way.
//
// The lock file is opened without following a link and without blocking,
// and must be a regular file: a link or a FIFO put in its place by whoever
// else can write to the folder neither makes the run create a file elsewhere
// nor stops it. A run that must wait for another's lock says so once on
// standard error, naming the lock file.
//
// The lock is taken where it can be: for a page that does not exist, where
// the lock file cannot be created or opened (a folder this user cannot write
// to, a link in its place), where it is not a regular file, or where the
// platform offers no lock, the run goes on without it.
#pragma once

#include "../pyext/ref.hpp"

namespace installer {

class PageLock {
public:
    // Takes the lock of the page at `path` (waiting for another process that
    // holds it), then removes the page's leftovers. 0 when held or when the
    // run goes on without it; -1 only for errors that do not derive from
    // Exception (KeyboardInterrupt while waiting, ...).
    int take(PyObject* path);
    // Lets go of the lock, if held; a pending error is kept.
    void drop();

private:
    pyext::Ref os_;
    pyext::Ref fd_;     // the open lock file while the lock is held
    pyext::Ref fcntl_;  // the module the lock was taken with: one of these
    pyext::Ref msvcrt_;
};

// Runs `body` (giving 0 or -1) while holding the lock of the page at `path`.
template <class Body>
int while_locked(PyObject* path, Body&& body) {
    PageLock lock;
    if (lock.take(path) < 0) return -1;
    int done = body();
    lock.drop();
    return done;
}

}  // namespace installer
