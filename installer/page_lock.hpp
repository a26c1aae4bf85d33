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
// The lock file is created readable and writable by this user alone (0600),
// so that no other user can open it and hold the lock; it is opened without
// following a link and without blocking, and must be a regular file: a link
// or a FIFO put in its place by whoever else can write to the folder neither
// makes the run create a file elsewhere nor stops it.
//
// A run that must wait for another's lock says so once on standard error,
// naming the lock file, and tries again every 50 ms. It waits for at most
// VELMAR_INSTALL_LOCK_WAIT seconds in all (30 when it is not set; a lock
// held for ever by a stuck or hostile process must not hold the import for
// ever); when that time has passed it says so once and goes on without the
// locks that other runs hold, as it does wherever the lock cannot be had.
//
// The lock is taken where it can be: for a page that does not exist or is
// no regular file (the insertion refuses it), where the lock file cannot be
// created or opened (a folder this user cannot write to, a link in its
// place, another user's lock file), where it is not a regular file, where
// the platform offers no lock, or once the run's wait is over, the run goes
// on without it.
#pragma once

#include <chrono>

#include "../pyext/ref.hpp"

namespace installer {

// What one import-time run may still wait for other runs' locks.
class LockWait {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kDefaultSeconds = 30;

    // A wait begins: the first reads the setting from `os`.environ (a value
    // that is no number of seconds, 0 or more, is told and the default
    // used). False on errors that do not derive from Exception.
    bool begin(PyObject* os);
    // Seconds left of this wait; 0 or less once the run's wait is over.
    double left() const;
    // The wait has ended: its time counts against the rest.
    void end();
    // The run's wait has been used up (and told): no lock is waited for.
    void give_up() { over_ = true; }
    bool over() const { return over_; }
    double seconds() const { return seconds_; }

private:
    bool read_ = false;
    bool over_ = false;
    double seconds_ = kDefaultSeconds;
    Clock::duration spent_{};
    Clock::time_point began_;
};

class PageLock {
public:
    // Takes the lock of the page at `path` (waiting, within `wait`, for
    // another process that holds it), then removes the page's leftovers. 0
    // when held or when the run goes on without it; -1 only for errors that
    // do not derive from Exception (KeyboardInterrupt while waiting, ...).
    int take(PyObject* path, LockWait& wait);
    // Lets go of the lock, if held; a pending error is kept.
    void drop();

private:
    // 1 when the lock is held now, 0 when another process holds it, -1 on
    // error.
    int try_once();
    // try_once() until the lock is held or `wait` is over: 1 held, 0 not.
    int hold(PyObject* path, LockWait& wait);

    pyext::Ref os_;
    pyext::Ref fd_;     // the open lock file
    pyext::Ref fcntl_;  // the module the lock is taken with: one of these
    pyext::Ref msvcrt_;
    bool held_ = false;
};

// Runs `body` (giving 0 or -1) while holding the lock of the page at `path`.
template <class Body>
int while_locked(PyObject* path, LockWait& wait, Body&& body) {
    PageLock lock;
    if (lock.take(path, wait) < 0) return -1;
    int done = body();
    lock.drop();
    return done;
}

}  // namespace installer
