#include "text_file.hpp"

#include "../pyext/call.hpp"
#include "../pyext/context.hpp"

namespace installer {
namespace {

using pyext::Ref;

Ref open_file(PyObject* module, PyObject* file, const char* mode) {
    Ref mode_text = pyext::str_from(mode);
    return pyext::call_global(module, "open", file, mode_text.get());
}

Ref import(const char* name) { return Ref::steal(PyImport_ImportModule(name)); }

// Runs `cleanup` with the pending error put aside; the cleanup's own failure
// is dropped, and the original error goes on.
template <class Cleanup>
void keeping_error(Cleanup&& cleanup) {
    PyObject* pending = PyErr_GetRaisedException();
    cleanup();
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

// Writes `lines` into the new file `fd` (owned from here on), flushes it to
// the disk, gives it the permission bits of `real` and moves it over `real`.
Ref write_and_replace(PyObject* module, PyObject* os, PyObject* fd, PyObject* temp, PyObject* real,
                      PyObject* lines) {
    Ref file = open_file(module, fd, "w");
    if (!file) {
        keeping_error([&] { pyext::call_attr(os, "close", fd); });
        return {};
    }
    Ref written = pyext::with_context(file.get(), [&](PyObject* f) -> Ref {
        if (!pyext::call_attr(f, "writelines", lines) || !pyext::call_attr(f, "flush")) return {};
        Ref fileno = pyext::call_attr(f, "fileno");
        if (!fileno) return {};
        return pyext::call_attr(os, "fsync", fileno.get());
    });
    if (!written) {
        // A failed __enter__ leaves the file open for as long as its error
        // lives, and Windows cannot remove an open file: close it now.
        keeping_error([&] { pyext::call_attr(file.get(), "close"); });
        return {};
    }
    Ref shutil = import("shutil");
    if (!shutil || !pyext::call_attr(shutil.get(), "copymode", real, temp)) return {};
    return pyext::call_attr(os, "replace", temp, real);
}

}  // namespace

Ref read_lines(PyObject* module, PyObject* path) {
    Ref file = open_file(module, path, "r");
    if (!file) return {};
    return pyext::with_context(file.get(), [](PyObject* f) { return pyext::call_attr(f, "readlines"); });
}

Ref replace_lines(PyObject* module, PyObject* path, PyObject* lines) {
    // An in-place rewrite needs the file to be writable; so does this one,
    // although replacing it would only need the folder to be.
    Ref probe = open_file(module, path, "r+");
    if (!probe || !pyext::with_context(probe.get(), [](PyObject*) { return Ref::borrow(Py_None); })) return {};

    Ref os = import("os");
    if (!os) return {};
    Ref os_path = pyext::attr(os.get(), "path");
    if (!os_path) return {};
    // A link is followed: the file it names gets the new contents.
    Ref real = pyext::call_attr(os_path.get(), "realpath", path);
    if (!real) return {};
    real = pyext::call_attr(os.get(), "fsdecode", real.get());
    if (!real) return {};
    Ref folder = pyext::call_attr(os_path.get(), "dirname", real.get());
    if (!folder) return {};
    Ref name = pyext::call_attr(os_path.get(), "basename", real.get());
    if (!name) return {};
    Ref prefix = Ref::steal(PyUnicode_FromFormat(".%U.", name.get()));
    Ref suffix = pyext::str_from(".tmp");
    Ref tempfile = import("tempfile");
    if (!tempfile) return {};
    Ref made = pyext::call_attr(tempfile.get(), "mkstemp", suffix.get(), prefix.get(), folder.get());
    if (!made) return {};
    if (!PyTuple_Check(made.get()) || PyTuple_GET_SIZE(made.get()) != 2) {
        PyErr_SetString(PyExc_TypeError, "tempfile.mkstemp() did not give (fd, path)");
        return {};
    }
    PyObject* fd = PyTuple_GET_ITEM(made.get(), 0);
    PyObject* temp = PyTuple_GET_ITEM(made.get(), 1);

    Ref done = write_and_replace(module, os.get(), fd, temp, real.get(), lines);
    if (!done) keeping_error([&] { pyext::call_attr(os.get(), "remove", temp); });
    return done;
}

}  // namespace installer
