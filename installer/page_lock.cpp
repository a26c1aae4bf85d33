#include "page_lock.hpp"

#include <cstdio>
#include <utility>

#include "../pyext/call.hpp"
#include "../pyext/error_state.hpp"
#include "text_file.hpp"

namespace installer {
namespace {

using pyext::Ref;

Ref import(const char* name) { return Ref::steal(PyImport_ImportModule(name)); }

// The module by that name, or an empty Ref with nothing pending when the
// interpreter has none; an empty Ref with an error pending otherwise.
Ref optional_module(const char* name) {
    Ref module = import(name);
    if (!module) pyext::discard_error_of(PyExc_ImportError);
    return module;
}

// The lock file's path: beside the page, a dot, the page's name, ".lock".
Ref lock_path(PyObject* os, const Place& page) {
    Ref name = Ref::steal(PyUnicode_FromFormat(".%U.lock", page.name.get()));
    if (!name) return {};
    Ref os_path = pyext::attr(os, "path");
    if (!os_path) return {};
    return pyext::call_attr(os_path.get(), "join", page.folder.get(), name.get());
}

// The lock file, opened for reading (all that either lock needs), created
// for this user alone if missing. Whoever else can write to the folder may
// have put something in its place: a link is not followed (the open fails),
// a FIFO does not block the open, and anything but a regular file is closed
// again and gives None.
Ref open_lock_file(PyObject* os, PyObject* path) {
    Ref flags = open_flags(os, {"O_RDONLY", "O_CREAT", "O_NOFOLLOW", "O_NONBLOCK", "O_CLOEXEC", "O_NOINHERIT"});
    if (!flags) return {};
    Ref mode = pyext::long_from(0600);
    if (!mode) return {};
    Ref fd = pyext::call_attr(os, "open", path, flags.get(), mode.get());
    if (!fd) return {};
    Ref st = pyext::call_attr(os, "fstat", fd.get());
    const long type = st ? file_type(st.get()) : -1;
    if (type == kRegularFile) return fd;
    pyext::keeping_error([&] { pyext::call_attr(os, "close", fd.get()); });
    if (type < 0) return {};
    tell("Add_strategy_Velmar_Trune: %S is not a regular file; going on without the lock\n", path);
    return Ref::borrow(Py_None);
}

// fcntl.flock(fd, <operation>).
Ref flock(PyObject* fcntl, PyObject* fd, const char* operation) {
    Ref op = pyext::attr(fcntl, operation);
    if (!op) return {};
    return pyext::call_attr(fcntl, "flock", fd, op.get());
}

// fcntl.flock(fd, LOCK_EX | LOCK_NB).
Ref flock_at_once(PyObject* fcntl, PyObject* fd) {
    Ref exclusive = pyext::attr(fcntl, "LOCK_EX");
    if (!exclusive) return {};
    Ref no_wait = pyext::attr(fcntl, "LOCK_NB");
    if (!no_wait) return {};
    Ref at_once = Ref::steal(PyNumber_Or(exclusive.get(), no_wait.get()));
    if (!at_once) return {};
    return pyext::call_attr(fcntl, "flock", fd, at_once.get());
}

// msvcrt.locking(fd, mode, 1) on byte 0.
Ref locking(PyObject* os, PyObject* msvcrt, PyObject* fd, const char* mode) {
    Ref start = pyext::long_from(0);
    if (!start || !pyext::call_attr(os, "lseek", fd, start.get(), start.get())) return {};
    Ref op = pyext::attr(msvcrt, mode);
    if (!op) return {};
    Ref one = pyext::long_from(1);
    if (!one) return {};
    return pyext::call_attr(msvcrt, "locking", fd, op.get(), one.get());
}

// Whether the pending error says that another process holds the byte:
// Windows' C runtime sets EACCES (a PermissionError); Wine's sets no errno
// at all (an OSError with errno 0).
bool held_elsewhere() {
    if (PyErr_ExceptionMatches(PyExc_PermissionError)) return true;
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return false;
    pyext::SavedError error = pyext::SavedError::take();
    bool no_errno = false;
    pyext::keeping_error([&] {
        Ref code = pyext::attr(error.get(), "errno");
        no_errno = code && PyLong_Check(code.get()) && PyLong_AsLong(code.get()) == 0;
    });
    error.restore();
    return no_errno;
}

constexpr const char* kWaitSetting = "VELMAR_INSTALL_LOCK_WAIT";
constexpr double kRetrySeconds = 0.05;

// The seconds as the messages give them: "30", "0.5".
Ref seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return pyext::str_from(text);
}

// The setting's value in seconds: 1 when read, 0 when it is not set (or
// set empty), -1 with an error pending when it is no number; `bad` holds
// its text then.
int wait_setting(PyObject* os, double* seconds, Ref* bad) {
    Ref environment = pyext::attr(os, "environ");  // (MinGW makes "environ" a macro)
    if (!environment) return -1;
    Ref name = pyext::str_from(kWaitSetting);
    if (!name) return -1;
    Ref value = pyext::call_attr(environment.get(), "get", name.get());
    if (!value) return -1;
    if (value.get() == Py_None) return 0;
    *bad = Ref::borrow(value.get());
    const char* text = PyUnicode_AsUTF8(value.get());
    if (!text) return -1;
    if (*text == '\0') return 0;
    const double v = PyOS_string_to_double(text, nullptr, nullptr);  // the whole text, "inf" too
    if (v == -1.0 && PyErr_Occurred()) return -1;
    if (!(v >= 0)) {  // NaN too
        PyErr_SetString(PyExc_ValueError, "below 0");
        return -1;
    }
    *seconds = v;
    return 1;
}

}  // namespace

bool LockWait::begin(PyObject* os) {
    began_ = Clock::now();
    if (read_) return true;
    read_ = true;
    Ref bad;
    if (wait_setting(os, &seconds_, &bad) >= 0) return true;
    if (pyext::discard_ordinary_error() < 0) return false;
    seconds_ = kDefaultSeconds;
    Ref default_text = seconds_text(seconds_);
    if (!default_text) return pyext::discard_ordinary_error() == 0;
    tell("Add_strategy_Velmar_Trune: %s must be a number of seconds, 0 or more, not %R; waiting at most %S\n",
         kWaitSetting, bad.get(), default_text.get());
    return true;
}

double LockWait::left() const {
    const Clock::duration waited = spent_ + (Clock::now() - began_);
    return seconds_ - std::chrono::duration<double>(waited).count();
}

void LockWait::end() { spent_ += Clock::now() - began_; }

int PageLock::try_once() {
    if (fcntl_) {
        if (flock_at_once(fcntl_.get(), fd_.get())) return 1;
        return pyext::discard_error_of(PyExc_BlockingIOError) ? 0 : -1;
    }
    if (locking(os_.get(), msvcrt_.get(), fd_.get(), "LK_NBLCK")) return 1;
    if (!held_elsewhere()) return -1;
    pyext::discard_error_of(PyExc_OSError);
    return 0;
}

// (msvcrt's own blocking mode gives up after about ten seconds: both locks
// are tried without blocking, the wait is this loop's.)
int PageLock::hold(PyObject* path, LockWait& wait) {
    int held = try_once();
    if (held != 0 || wait.over()) return held;
    if (!wait.begin(os_.get())) return -1;
    tell("Add_strategy_Velmar_Trune: waiting for %S, held by another run\n", path);
    Ref time = import("time");
    if (!time) return -1;
    for (;;) {
        const double left = wait.left();
        if (left <= 0) {
            wait.end();
            wait.give_up();
            Ref seconds = seconds_text(wait.seconds());
            if (!seconds) return -1;
            tell(
                "Add_strategy_Velmar_Trune: gave up waiting for %S after %S seconds (%s); this run goes on "
                "without the locks that other runs hold\n",
                path, seconds.get(), kWaitSetting);
            return 0;
        }
        Ref pause = pyext::float_from(left < kRetrySeconds ? left : kRetrySeconds);
        if (!pause || !pyext::call_attr(time.get(), "sleep", pause.get())) return -1;
        held = try_once();
        if (held != 0) {
            wait.end();
            return held;
        }
    }
}

int PageLock::take(PyObject* path, LockWait& wait) {
    os_ = import("os");
    if (!os_) return pyext::discard_ordinary_error();
    Place page;
    if (locate(os_.get(), path, page) < 0) return pyext::discard_ordinary_error();
    // Nothing to patch there, or nothing the insertion reads: no lock file
    // either (none beside /dev/zero for a page that is a link to it).
    Ref st = pyext::call_attr(os_.get(), "stat", page.real.get());
    const long type = st ? file_type(st.get()) : -1;
    if (type != kRegularFile) return type < 0 ? pyext::discard_ordinary_error() : 0;

    Ref path_of_lock = lock_path(os_.get(), page);
    if (!path_of_lock) return pyext::discard_ordinary_error();
    fd_ = open_lock_file(os_.get(), path_of_lock.get());
    if (!fd_) return pyext::discard_ordinary_error();
    if (fd_.get() == Py_None) {
        fd_ = Ref();
        return 0;
    }
    int held = 0;
    if ((fcntl_ = optional_module("fcntl")) || (!PyErr_Occurred() && (msvcrt_ = optional_module("msvcrt"))))
        held = hold(path_of_lock.get(), wait);
    else if (PyErr_Occurred())
        held = -1;
    if (held <= 0) {
        pyext::keeping_error([&] { pyext::call_attr(os_.get(), "close", fd_.get()); });
        fd_ = Ref();
        return held < 0 ? pyext::discard_ordinary_error() : 0;
    }
    held_ = true;

    if (!remove_leftovers(os_.get(), page) && pyext::discard_ordinary_error() < 0) {
        drop();
        return -1;
    }
    return 0;
}

void PageLock::drop() {
    if (!held_) return;
    pyext::keeping_error([&] {
        if (fcntl_)
            flock(fcntl_.get(), fd_.get(), "LOCK_UN");
        else
            locking(os_.get(), msvcrt_.get(), fd_.get(), "LK_UNLCK");
    });
    pyext::keeping_error([&] { pyext::call_attr(os_.get(), "close", fd_.get()); });
    fd_ = Ref();
    held_ = false;
}

}  // namespace installer
