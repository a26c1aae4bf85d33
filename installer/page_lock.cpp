#include "page_lock.hpp"

#include <utility>

#include "../pyext/call.hpp"
#include "../pyext/saved_error.hpp"
#include "errors.hpp"
#include "text_file.hpp"

namespace installer {
namespace {

using pyext::Ref;

Ref import(const char* name) { return Ref::steal(PyImport_ImportModule(name)); }

// The module by that name, or an empty Ref with nothing pending when the
// interpreter has none; an empty Ref with an error pending otherwise.
Ref optional_module(const char* name) {
    Ref module = import(name);
    if (!module && PyErr_ExceptionMatches(PyExc_ImportError)) PyErr_Clear();
    return module;
}

// os.open(lock file, O_RDONLY | O_CREAT, 0o666): read access is all that
// either lock needs, so a lock file made by another user serves too.
Ref open_lock_file(PyObject* os, const Place& page) {
    Ref name = Ref::steal(PyUnicode_FromFormat(".%U.lock", page.name.get()));
    if (!name) return {};
    Ref os_path = pyext::attr(os, "path");
    if (!os_path) return {};
    Ref path = pyext::call_attr(os_path.get(), "join", page.folder.get(), name.get());
    if (!path) return {};
    Ref read_only = pyext::attr(os, "O_RDONLY");
    if (!read_only) return {};
    Ref create = pyext::attr(os, "O_CREAT");
    if (!create) return {};
    Ref flags = Ref::steal(PyNumber_Or(read_only.get(), create.get()));
    if (!flags) return {};
    Ref mode = pyext::long_from(0666);
    if (!mode) return {};
    return pyext::call_attr(os, "open", path.get(), flags.get(), mode.get());
}

// fcntl.flock(fd, LOCK_EX): waits for as long as another process holds it.
Ref flock(PyObject* fcntl, PyObject* fd, const char* operation) {
    Ref op = pyext::attr(fcntl, operation);
    if (!op) return {};
    return pyext::call_attr(fcntl, "flock", fd, op.get());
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
    Ref code = pyext::attr(error.get(), "errno");
    const bool no_errno = code && PyLong_Check(code.get()) && PyLong_AsLong(code.get()) == 0;
    PyErr_Clear();
    error.restore();
    return no_errno;
}

// msvcrt's blocking mode gives up after about ten seconds; this one tries
// without blocking until the byte is free.
Ref lock_byte(PyObject* os, PyObject* msvcrt, PyObject* fd) {
    for (;;) {
        if (Ref locked = locking(os, msvcrt, fd, "LK_NBLCK")) return locked;
        if (!held_elsewhere()) return {};
        PyErr_Clear();
        Ref time = import("time");
        Ref pause = pyext::float_from(0.05);
        if (!time || !pause || !pyext::call_attr(time.get(), "sleep", pause.get())) return {};
    }
}

}  // namespace

int PageLock::take(PyObject* path) {
    os_ = import("os");
    if (!os_) return clear_ordinary_error();
    Place page;
    if (locate(os_.get(), path, page) < 0) return clear_ordinary_error();
    Ref os_path = pyext::attr(os_.get(), "path");
    Ref exists = os_path ? pyext::call_attr(os_path.get(), "exists", page.real.get()) : Ref();
    int present = exists ? PyObject_IsTrue(exists.get()) : -1;
    if (present <= 0) return present < 0 ? clear_ordinary_error() : 0;  // nothing to patch: no lock file either

    Ref fd = open_lock_file(os_.get(), page);
    if (!fd) return clear_ordinary_error();
    Ref held;
    if ((fcntl_ = optional_module("fcntl"))) {
        held = flock(fcntl_.get(), fd.get(), "LOCK_EX");
    } else if (!PyErr_Occurred() && (msvcrt_ = optional_module("msvcrt"))) {
        held = lock_byte(os_.get(), msvcrt_.get(), fd.get());
    }
    if (!held) {
        keeping_error([&] { pyext::call_attr(os_.get(), "close", fd.get()); });
        return PyErr_Occurred() ? clear_ordinary_error() : 0;
    }
    fd_ = std::move(fd);

    if (!remove_leftovers(os_.get(), page) && clear_ordinary_error() < 0) {
        drop();
        return -1;
    }
    return 0;
}

void PageLock::drop() {
    if (!fd_) return;
    keeping_error([&] {
        if (fcntl_)
            flock(fcntl_.get(), fd_.get(), "LOCK_UN");
        else
            locking(os_.get(), msvcrt_.get(), fd_.get(), "LK_UNLCK");
    });
    keeping_error([&] { pyext::call_attr(os_.get(), "close", fd_.get()); });
    fd_ = Ref();
}

}  // namespace installer
