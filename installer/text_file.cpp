#include "text_file.hpp"

#include "../pyext/call.hpp"
#include "../pyext/context.hpp"
#include "../pyext/error_state.hpp"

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

// 1 when the two stat results are of the same file (device and inode), 0
// when not, -1 on error.
int same_file(PyObject* os, PyObject* a, PyObject* b) {
    Ref os_path = pyext::attr(os, "path");
    if (!os_path) return -1;
    return pyext::truth(pyext::call_attr(os_path.get(), "samestat", a, b));
}

// st.<field> & mask, as an int.
Ref masked(PyObject* st, const char* field, long long mask) {
    Ref value = pyext::attr(st, field);
    if (!value) return {};
    Ref bits = pyext::long_from(mask);
    if (!bits) return {};
    return Ref::steal(PyNumber_And(value.get(), bits.get()));
}

// 1 when someone other than this user can write to `folder` (its owner is
// another user, or its group or others have write permission), 0 when only
// this user can, -1 on error. Where the platform has no owners (Windows, whose
// folders are guarded by access lists instead) the folder counts as this
// user's own.
int others_can_write(PyObject* os, PyObject* folder) {
    Ref geteuid = pyext::attr(os, "geteuid");
    if (!geteuid) return pyext::discard_error_of(PyExc_AttributeError) ? 0 : -1;
    Ref user = pyext::call(geteuid.get());
    if (!user) return -1;
    Ref st = pyext::call_attr(os, "stat", folder);
    if (!st) return -1;
    Ref owner = pyext::attr(st.get(), "st_uid");
    if (!owner) return -1;
    int own = pyext::equals(owner.get(), user.get());
    if (own <= 0) return own < 0 ? -1 : 1;
    Ref writable = masked(st.get(), "st_mode", 0022);  // S_IWGRP | S_IWOTH
    return pyext::truth(writable);
}

// 1 when the page has further hard links (a replacement would leave them
// with the old contents), 0 when not, -1 on error.
int has_other_links(PyObject* page_stat) {
    Ref links = pyext::attr(page_stat, "st_nlink");
    Ref one = pyext::long_from(1);
    if (!links || !one) return -1;
    return pyext::holds(links.get(), Py_GT, one.get());
}

// A new temporary file beside the page, open as `fd`, named `path`, and
// what os.fstat() said of it when it was made.
struct Temporary {
    Ref fd;
    Ref path;
    Ref made;
};

// Gives the temporary file the owner, group and permission bits of the page
// whose stat result is `page`, all through its descriptor. 1 when it has
// them, 0 where this process may not give the owner or group (or the platform
// has no owners to give), -1 on error. Without os.fchmod (Windows) the only
// bit there is to give is read-only, which a page open for writing lacks.
int give_owner_and_mode(PyObject* os, const Temporary& temp, PyObject* page) {
    Ref uid = pyext::attr(page, "st_uid");
    if (!uid) return -1;
    Ref gid = pyext::attr(page, "st_gid");
    if (!gid) return -1;
    Ref made_uid = pyext::attr(temp.made.get(), "st_uid");
    if (!made_uid) return -1;
    Ref made_gid = pyext::attr(temp.made.get(), "st_gid");
    if (!made_gid) return -1;
    int same = pyext::equals(uid.get(), made_uid.get());
    if (same > 0) same = pyext::equals(gid.get(), made_gid.get());
    if (same < 0) return -1;
    if (!same) {
        Ref fchown = pyext::attr(os, "fchown");
        if (!fchown) return pyext::discard_error_of(PyExc_AttributeError) ? 0 : -1;
        if (!pyext::call(fchown.get(), temp.fd.get(), uid.get(), gid.get()))
            return pyext::discard_error_of(PyExc_PermissionError) ? 0 : -1;
    }
    Ref fchmod = pyext::attr(os, "fchmod");
    if (!fchmod) return pyext::discard_error_of(PyExc_AttributeError) ? 1 : -1;
    Ref mode = masked(page, "st_mode", 07777);
    if (!mode) return -1;
    return pyext::call(fchmod.get(), temp.fd.get(), mode.get()) ? 1 : -1;
}

// Closes and removes the temporary file; gives false only for an error
// that does not derive from Exception. One that cannot be removed is left for
// the next run to remove.
bool discard(PyObject* os, const Temporary& temp) {
    if (!pyext::call_attr(os, "close", temp.fd.get()) && pyext::discard_ordinary_error() < 0) return false;
    return pyext::call_attr(os, "remove", temp.path.get()) || pyext::discard_ordinary_error() == 0;
}

// A new, empty temporary file beside `page` that can take its place without
// changing what the page is: made by tempfile.mkstemp and already given the
// page's owner, group and mode. 1 when made, 0 where a replacement would
// change the page (the folder does not let this user create files, or the
// page's owner or group cannot be given), -1 on error.
int make_temporary(PyObject* os, const Place& page, PyObject* page_stat, Temporary& temp) {
    Ref tempfile = import("tempfile");
    if (!tempfile) return -1;
    Ref prefix = temporary_prefix(page.name.get());
    if (!prefix) return -1;
    Ref suffix = pyext::str_from(kTemporarySuffix);
    if (!suffix) return -1;
    Ref made = pyext::call_attr(tempfile.get(), "mkstemp", suffix.get(), prefix.get(), page.folder.get());
    if (!made) return pyext::discard_error_of(PyExc_PermissionError) ? 0 : -1;
    if (!PyTuple_Check(made.get()) || PyTuple_GET_SIZE(made.get()) != 2) {
        PyErr_SetString(PyExc_TypeError, "tempfile.mkstemp() did not give (fd, path)");
        return -1;
    }
    temp.fd = Ref::borrow(PyTuple_GET_ITEM(made.get(), 0));
    temp.path = Ref::borrow(PyTuple_GET_ITEM(made.get(), 1));
    temp.made = pyext::call_attr(os, "fstat", temp.fd.get());
    int given = temp.made ? give_owner_and_mode(os, temp, page_stat) : -1;
    if (given > 0) return 1;
    if (given < 0) {
        pyext::keeping_error([&] { discard(os, temp); });
        return -1;
    }
    return discard(os, temp) ? 0 : -1;
}

// Writes `lines` into the temporary file (its descriptor owned from here on)
// and flushes it to the disk; then, if its name still holds that file, moves
// it over `real`.
Ref write_and_replace(PyObject* module, PyObject* os, const Temporary& temp, PyObject* real, PyObject* lines) {
    Ref file = open_file(module, temp.fd.get(), "w");
    if (!file) {
        pyext::keeping_error([&] { pyext::call_attr(os, "close", temp.fd.get()); });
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
        pyext::keeping_error([&] { pyext::call_attr(file.get(), "close"); });
        return {};
    }
    // Whoever else can write to the folder could have put something else
    // under the temporary file's name since it was made.
    Ref named = pyext::call_attr(os, "lstat", temp.path.get());
    if (!named) return {};
    int same = same_file(os, temp.made.get(), named.get());
    if (same < 0) return {};
    if (!same) {
        if (!pyext::call_attr(os, "remove", temp.path.get())) return {};
        tell(
            "Add_strategy_Velmar_Trune: %S was replaced by another file while it was written; %S is left as it "
            "was\n",
            temp.path.get(), real);
        return Ref::borrow(Py_None);
    }
    return pyext::call_attr(os, "replace", temp.path.get(), real);
}

// The rewrite in place: `real` opened for writing without following a link,
// checked to be the file that was read (`identity`), emptied and written.
Ref write_in_place(PyObject* module, PyObject* os, PyObject* real, PyObject* identity, PyObject* lines) {
    Ref flags = open_flags(os, {"O_WRONLY", "O_NOFOLLOW", "O_CLOEXEC", "O_NOINHERIT", "O_BINARY"});
    if (!flags) return {};
    Ref fd = pyext::call_attr(os, "open", real, flags.get());
    if (!fd) return {};
    Ref held = pyext::call_attr(os, "fstat", fd.get());
    int same = held ? same_file(os, identity, held.get()) : -1;
    if (same <= 0) {
        pyext::keeping_error([&] { pyext::call_attr(os, "close", fd.get()); });
        if (same < 0) return {};
        tell("Add_strategy_Velmar_Trune: %S changed while it was patched; it is left as it is\n", real);
        return Ref::borrow(Py_None);
    }
    Ref zero = pyext::long_from(0);
    if (!zero || !pyext::call_attr(os, "ftruncate", fd.get(), zero.get())) {
        pyext::keeping_error([&] { pyext::call_attr(os, "close", fd.get()); });
        return {};
    }
    Ref file = open_file(module, fd.get(), "w");
    if (!file) {
        pyext::keeping_error([&] { pyext::call_attr(os, "close", fd.get()); });
        return {};
    }
    Ref written =
        pyext::with_context(file.get(), [&](PyObject* f) { return pyext::call_attr(f, "writelines", lines); });
    if (!written) pyext::keeping_error([&] { pyext::call_attr(file.get(), "close"); });
    return written;
}

}  // namespace

Ref read_lines(PyObject* module, PyObject* path, Ref* identity) {
    Ref file = open_file(module, path, "r");
    if (!file) return {};
    return pyext::with_context(file.get(), [&](PyObject* f) -> Ref {
        Ref lines = pyext::call_attr(f, "readlines");
        if (!lines || !identity) return lines;
        Ref fileno = pyext::call_attr(f, "fileno");
        if (!fileno) return {};
        Ref os = import("os");
        if (!os) return {};
        *identity = pyext::call_attr(os.get(), "fstat", fileno.get());
        return *identity ? std::move(lines) : Ref();
    });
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

Ref replace_lines(PyObject* module, PyObject* path, PyObject* lines, PyObject* identity) {
    // Either rewrite needs the file to be writable, although replacing it
    // would only need the folder to be.
    Ref probe = open_file(module, path, "r+");
    if (!probe || !pyext::with_context(probe.get(), [](PyObject*) { return Ref::borrow(Py_None); })) return {};

    Ref os = import("os");
    if (!os) return {};
    Place page;
    if (locate(os.get(), path, page) < 0) return {};
    Ref page_stat = pyext::call_attr(os.get(), "stat", page.real.get());
    if (!page_stat) return {};
    if (!identity) identity = page_stat.get();

    int in_place = has_other_links(page_stat.get());
    if (in_place == 0) in_place = others_can_write(os.get(), page.folder.get());
    Temporary temp;
    if (in_place == 0) {
        int made = make_temporary(os.get(), page, page_stat.get(), temp);
        in_place = made < 0 ? -1 : !made;
    }
    if (in_place < 0) return {};
    if (in_place) return write_in_place(module, os.get(), page.real.get(), identity, lines);

    Ref done = write_and_replace(module, os.get(), temp, page.real.get(), lines);
    if (!done) pyext::keeping_error([&] { pyext::call_attr(os.get(), "remove", temp.path.get()); });
    return done;
}

Ref open_flags(PyObject* os, std::initializer_list<const char*> names) {
    Ref flags = pyext::long_from(0);
    for (const char* name : names) {
        if (!flags) return {};
        Ref flag = pyext::attr(os, name);
        if (!flag) {
            if (!pyext::discard_error_of(PyExc_AttributeError)) return {};
            continue;
        }
        flags = Ref::steal(PyNumber_Or(flags.get(), flag.get()));
    }
    return flags;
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
        if (!pyext::call_attr(os, "remove", path.get()) && pyext::discard_ordinary_error() < 0) return {};
    }
    if (PyErr_Occurred()) return {};
    return Ref::borrow(Py_None);
}

}  // namespace installer
