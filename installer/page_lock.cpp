#include "page_lock.hpp"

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

// The lock file, opened for reading (all that either lock needs, so a lock
// file made by another user serves too), created if missing. Whoever else can
// write to the folder may have put something in its place: a link is not
// followed (the open fails), a FIFO does not block the open, and anything but
// a regular file is closed again and gives None.
Ref open_lock_file(PyObject* os, PyObject* path) {
    Ref flags = open_flags(os, {"O_RDONLY", "O_CREAT", "O_NOFOLLOW", "O_NONBLOCK", "O_CLOEXEC", "O_NOINHERIT"});
    if (!flags) return {};
    Ref mode = pyext::long_from(0666);
    if (!mode) return {};
    Ref fd = pyext::call_attr(os, "open", path, flags.get(), mode.get());
    if (!fd) return {};
    Ref st = pyext::call_attr(os, "fstat", fd.get());
    Ref kind = st ? pyext::attr(st.get(), "st_mode") : Ref();
    Ref type_bits = pyext::long_from(0170000);  // S_IFMT
    Ref file_type = kind && type_bits ? Ref::steal(PyNumber_And(kind.get(), type_bits.get())) : Ref();
    Ref regular = pyext::long_from(0100000);  // S_IFREG
    int is_regular = file_type && regular ? pyext::equals(file_type.get(), regular.get()) : -1;
    if (is_regular > 0) return fd;
    pyext::keeping_error([&] { pyext::call_attr(os, "close", fd.get()); });
    if (is_regular < 0) return {};
    tell("Add_strategy_Velmar_Trune: %S is not a regular file; going on without the lock\n", path);
    return Ref::borrow(Py_None);
}

// fcntl.flock(fd, <operation>).
Ref flock(PyObject* fcntl, PyObject* fd, const char* operation) {
    Ref op = pyext::attr(fcntl, operation);
    if (!op) return {};
    return pyext::call_attr(fcntl, "flock", fd, op.get());
}

// fcntl.flock(fd, LOCK_EX), waiting for as long as another process holds it;
// the wait is told once, naming the lock file.
Ref flock_waiting(PyObject* fcntl, PyObject* fd, PyObject* path) {
    Ref exclusive = pyext::attr(fcntl, "LOCK_EX");
    if (!exclusive) return {};
    Ref no_wait = pyext::attr(fcntl, "LOCK_NB");
    if (!no_wait) return {};
    Ref at_once = Ref::steal(PyNumber_Or(exclusive.get(), no_wait.get()));
    if (!at_once) return {};
    if (Ref locked = pyext::call_attr(fcntl, "flock", fd, at_once.get())) return locked;
    if (!pyext::discard_error_of(PyExc_BlockingIOError)) return {};
    tell("Add_strategy_Velmar_Trune: waiting for %S, held by another run\n", path);
    return pyext::call_attr(fcntl, "flock", fd, exclusive.get());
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

// msvcrt's blocking mode gives up after about ten seconds; this one tries
// without blocking until the byte is free, and tells the wait once.
Ref lock_byte(PyObject* os, PyObject* msvcrt, PyObject* fd, PyObject* path) {
    for (bool told = false;; told = true) {
        if (Ref locked = locking(os, msvcrt, fd, "LK_NBLCK")) return locked;
        if (!held_elsewhere()) return {};
        pyext::discard_error_of(PyExc_OSError);
        if (!told) tell("Add_strategy_Velmar_Trune: waiting for %S, held by another run\n", path);
        Ref time = import("time");
        Ref pause = pyext::float_from(0.05);
        if (!time || !pause || !pyext::call_attr(time.get(), "sleep", pause.get())) return {};
    }
}

}  // namespace

int PageLock::take(PyObject* path) {
    os_ = import("os");
    if (!os_) return pyext::discard_ordinary_error();
    Place page;
    if (locate(os_.get(), path, page) < 0) return pyext::discard_ordinary_error();
    Ref os_path = pyext::attr(os_.get(), "path");
    Ref exists = os_path ? pyext::call_attr(os_path.get(), "exists", page.real.get()) : Ref();
    int present = exists ? PyObject_IsTrue(exists.get()) : -1;
    if (present <= 0)
        return present < 0 ? pyext::discard_ordinary_error() : 0;  // nothing to patch: no lock file either

    Ref path_of_lock = lock_path(os_.get(), page);
    if (!path_of_lock) return pyext::discard_ordinary_error();
    Ref fd = open_lock_file(os_.get(), path_of_lock.get());
    if (!fd) return pyext::discard_ordinary_error();
    if (fd.get() == Py_None) return 0;
    Ref held;
    if ((fcntl_ = optional_module("fcntl"))) {
        held = flock_waiting(fcntl_.get(), fd.get(), path_of_lock.get());
    } else if (!PyErr_Occurred() && (msvcrt_ = optional_module("msvcrt"))) {
        held = lock_byte(os_.get(), msvcrt_.get(), fd.get(), path_of_lock.get());
    }
    if (!held) {
        pyext::keeping_error([&] { pyext::call_attr(os_.get(), "close", fd.get()); });
        return PyErr_Occurred() ? pyext::discard_ordinary_error() : 0;
    }
    fd_ = std::move(fd);

    if (!remove_leftovers(os_.get(), page) && pyext::discard_ordinary_error() < 0) {
        drop();
        return -1;
    }
    return 0;
}

void PageLock::drop() {
    if (!fd_) return;
    pyext::keeping_error([&] {
        if (fcntl_)
            flock(fcntl_.get(), fd_.get(), "LOCK_UN");
        else
            locking(os_.get(), msvcrt_.get(), fd_.get(), "LK_UNLCK");
    });
    pyext::keeping_error([&] { pyext::call_attr(os_.get(), "close", fd_.get()); });
    fd_ = Ref();
}

}  // namespace installer
