#include "text_file.hpp"

#include "../pyext/call.hpp"
#include "../pyext/context.hpp"
#include "errors.hpp"

namespace installer {
namespace {

using pyext::Ref;

// Temporary files are tempfile.mkstemp(".tmp", "." + name + ".", folder):
// the random part between prefix and suffix is eight characters of a-z, 0-9
// and "_".
constexpr Py_ssize_t kRandomLength = 8;
const char* const kTemporarySuffix = ".tmp";

Ref temporary_prefix(PyObject* name) { return Ref::steal(PyUnicode_FromFormat(".%U.", name)); }

// 1 when `candidate` is the name of a temporary file made beside the file
// named `name`, 0 when not, -1 on error.
int is_temporary_of(PyObject* name, PyObject* candidate) {
    if (!PyUnicode_Check(candidate)) return 0;
    Ref prefix = temporary_prefix(name);
    Ref suffix = pyext::str_from(kTemporarySuffix);
    if (!prefix || !suffix) return -1;
    const Py_ssize_t start = PyUnicode_GET_LENGTH(prefix.get());
    const Py_ssize_t length = PyUnicode_GET_LENGTH(candidate);
    if (length != start + kRandomLength + PyUnicode_GET_LENGTH(suffix.get())) return 0;
    Py_ssize_t matches = PyUnicode_Tailmatch(candidate, prefix.get(), 0, length, -1);
    if (matches > 0) matches = PyUnicode_Tailmatch(candidate, suffix.get(), 0, length, 1);
    if (matches <= 0) return static_cast<int>(matches);
    for (Py_ssize_t i = start; i < start + kRandomLength; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(candidate, i);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return 0;
    }
    return 1;
}

Ref open_file(PyObject* module, PyObject* file, const char* mode) {
    Ref mode_text = pyext::str_from(mode);
    return pyext::call_global(module, "open", file, mode_text.get());
}

Ref import(const char* name) { return Ref::steal(PyImport_ImportModule(name)); }

// The pending error when it is a PermissionError: cleared, and 1; 0 leaves
// any other error pending.
int cleared_permission_error() {
    if (!PyErr_ExceptionMatches(PyExc_PermissionError)) return 0;
    PyErr_Clear();
    return 1;
}

// Gives the new file `temp` (open as `fd`) the owner and group of the file
// whose stat result is `page`. True when it has them, False where this
// process may not give them (or the platform has no owners to give).
Ref give_owner(PyObject* os, PyObject* fd, PyObject* temp, PyObject* page) {
    Ref made = pyext::call_attr(os, "fstat", fd);
    if (!made) return {};
    Ref uid = pyext::attr(page, "st_uid");
    if (!uid) return {};
    Ref gid = pyext::attr(page, "st_gid");
    if (!gid) return {};
    Ref made_uid = pyext::attr(made.get(), "st_uid");
    if (!made_uid) return {};
    Ref made_gid = pyext::attr(made.get(), "st_gid");
    if (!made_gid) return {};
    int same = pyext::equals(uid.get(), made_uid.get());
    if (same > 0) same = pyext::equals(gid.get(), made_gid.get());
    if (same < 0) return {};
    if (same) return Ref::borrow(Py_True);

    Ref chown = pyext::attr(os, "chown");
    if (!chown) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
        PyErr_Clear();
        return Ref::borrow(Py_False);
    }
    if (pyext::call(chown.get(), temp, uid.get(), gid.get())) return Ref::borrow(Py_True);
    return cleared_permission_error() ? Ref::borrow(Py_False) : Ref();
}

// A new, empty temporary file beside `page` that can take its place without
// changing what the page is: mkstemp's (fd, path), already given the page's
// owner and group. None where a replacement would change it: the page has
// further hard links (they would keep the old contents), the folder does not
// let this user create files, or the page's owner or group cannot be given.
Ref replacement_for(PyObject* os, const Place& page) {
    Ref page_stat = pyext::call_attr(os, "stat", page.real.get());
    if (!page_stat) return {};
    Ref links = pyext::attr(page_stat.get(), "st_nlink");
    Ref one = pyext::long_from(1);
    if (!links || !one) return {};
    int linked = pyext::holds(links.get(), Py_GT, one.get());
    if (linked < 0) return {};
    if (linked) return Ref::borrow(Py_None);

    Ref tempfile = import("tempfile");
    if (!tempfile) return {};
    Ref prefix = temporary_prefix(page.name.get());
    if (!prefix) return {};
    Ref suffix = pyext::str_from(kTemporarySuffix);
    if (!suffix) return {};
    Ref made = pyext::call_attr(tempfile.get(), "mkstemp", suffix.get(), prefix.get(), page.folder.get());
    if (!made) return cleared_permission_error() ? Ref::borrow(Py_None) : Ref();
    if (!PyTuple_Check(made.get()) || PyTuple_GET_SIZE(made.get()) != 2) {
        PyErr_SetString(PyExc_TypeError, "tempfile.mkstemp() did not give (fd, path)");
        return {};
    }
    PyObject* fd = PyTuple_GET_ITEM(made.get(), 0);
    PyObject* temp = PyTuple_GET_ITEM(made.get(), 1);
    Ref owned = give_owner(os, fd, temp, page_stat.get());
    if (owned && owned.get() == Py_True) return made;
    // A file that cannot be removed is left for the next run to remove.
    auto discard = [&] {
        if (!pyext::call_attr(os, "close", fd) && clear_ordinary_error() < 0) return false;
        return pyext::call_attr(os, "remove", temp) || clear_ordinary_error() == 0;
    };
    if (!owned) {
        keeping_error(discard);
        return {};
    }
    return discard() ? Ref::borrow(Py_None) : Ref();
}

// Writes `lines` into the new file `fd` (owned from here on), flushes it to
// the disk, gives it the permission bits of `real` and moves it over `real`.
Ref write_and_replace(PyObject* module, PyObject* os, PyObject* fd, PyObject* temp, PyObject* real, PyObject* lines) {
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

// The rewrite in place: the file opened for writing (emptied) and written.
Ref write_in_place(PyObject* module, PyObject* path, PyObject* lines) {
    Ref file = open_file(module, path, "w");
    if (!file) return {};
    return pyext::with_context(file.get(), [&](PyObject* f) { return pyext::call_attr(f, "writelines", lines); });
}

}  // namespace

Ref read_lines(PyObject* module, PyObject* path) {
    Ref file = open_file(module, path, "r");
    if (!file) return {};
    return pyext::with_context(file.get(), [](PyObject* f) { return pyext::call_attr(f, "readlines"); });
}

int locate(PyObject* os, PyObject* path, Place& place) {
    Ref os_path = pyext::attr(os, "path");
    if (!os_path) return -1;
    Ref real = pyext::call_attr(os_path.get(), "realpath", path);
    if (!real) return -1;
    place.real = pyext::call_attr(os, "fsdecode", real.get());
    if (!place.real) return -1;
    place.folder = pyext::call_attr(os_path.get(), "dirname", place.real.get());
    if (!place.folder) return -1;
    place.name = pyext::call_attr(os_path.get(), "basename", place.real.get());
    return place.name ? 0 : -1;
}

Ref replace_lines(PyObject* module, PyObject* path, PyObject* lines) {
    // Either rewrite needs the file to be writable, although replacing it
    // would only need the folder to be.
    Ref probe = open_file(module, path, "r+");
    if (!probe || !pyext::with_context(probe.get(), [](PyObject*) { return Ref::borrow(Py_None); })) return {};

    Ref os = import("os");
    if (!os) return {};
    Place page;
    if (locate(os.get(), path, page) < 0) return {};
    Ref made = replacement_for(os.get(), page);
    if (!made) return {};
    if (made.get() == Py_None) return write_in_place(module, path, lines);

    PyObject* fd = PyTuple_GET_ITEM(made.get(), 0);
    PyObject* temp = PyTuple_GET_ITEM(made.get(), 1);
    Ref done = write_and_replace(module, os.get(), fd, temp, page.real.get(), lines);
    if (!done) keeping_error([&] { pyext::call_attr(os.get(), "remove", temp); });
    return done;
}

Ref remove_leftovers(PyObject* os, const Place& page) {
    Ref names = pyext::call_attr(os, "listdir", page.folder.get());
    if (!names) return {};
    Ref os_path = pyext::attr(os, "path");
    if (!os_path) return {};
    Ref iterator = Ref::steal(PyObject_GetIter(names.get()));
    if (!iterator) return {};
    while (Ref name = Ref::steal(PyIter_Next(iterator.get()))) {
        int leftover = is_temporary_of(page.name.get(), name.get());
        if (leftover < 0) return {};
        if (!leftover) continue;
        Ref path = pyext::call_attr(os_path.get(), "join", page.folder.get(), name.get());
        if (!path) return {};
        if (!pyext::call_attr(os, "remove", path.get()) && clear_ordinary_error() < 0) return {};
    }
    if (PyErr_Occurred()) return {};
    return Ref::borrow(Py_None);
}

}  // namespace installer
