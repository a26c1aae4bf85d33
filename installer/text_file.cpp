#include "text_file.hpp"

#include "../pyext/call.hpp"
#include "../pyext/context.hpp"
#include "../pyext/error_state.hpp"
#include "../pyext/saved_error.hpp"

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

// 1 when the stat result `now` is of the page whose stat result was `read`
// when it was read, unchanged since, 0 when not, -1 on error. The same
// device and inode, and on POSIX systems the same change time: the inode of
// a page that another run replaced meanwhile can be given to the next new
// file at once. (Windows' file IDs carry a sequence number that changes
// when one is used again, and its change time, which the interpreter does
// not give alike from a descriptor and from a name, is not needed.)
int same_page(PyObject* os, PyObject* read, PyObject* now) {
    int same = same_file(os, read, now);
#ifdef _WIN32
    return same;
#else
    if (same <= 0) return same;
    Ref then_changed = pyext::attr(read, "st_ctime_ns");
    if (!then_changed) return -1;
    Ref now_changed = pyext::attr(now, "st_ctime_ns");
    if (!now_changed) return -1;
    return pyext::equals(then_changed.get(), now_changed.get());
#endif
}

// st.<field> & mask, as an int.
Ref masked(PyObject* st, const char* field, long long mask) {
    Ref value = pyext::attr(st, field);
    if (!value) return {};
    Ref bits = pyext::long_from(mask);
    if (!bits) return {};
    return Ref::steal(PyNumber_And(value.get(), bits.get()));
}

// 1 when the stat result `st` is of a file that is never read or written:
// anything but a regular file (or a folder, with `folder_too`). Standard
// error then says what `path` names. 0 when it is such a file, -1 on error.
int refuse_unless_regular(PyObject* path, PyObject* st, bool folder_too) {
    const long bits = file_type(st);
    if (bits < 0) return -1;
    if (bits == kRegularFile || (folder_too && bits == kFolder)) return 0;
    const char* kind = bits == 0010000   ? "a FIFO"
                       : bits == 0020000 ? "a character device"
                       : bits == 0060000 ? "a block device"
                       : bits == 0140000 ? "a socket"
                                         : "another kind of file";
    tell("Add_strategy_Velmar_Trune: %S names %s, not a regular file; it is left as it is\n", path, kind);
    return 1;
}

// 1 when the name `path` still holds the file whose stat result is `st`,
// as `same` compares them (a link there counts as another file), 0 when
// not, -1 on error.
int still_holds(PyObject* os, PyObject* path, PyObject* st, int (*same)(PyObject*, PyObject*, PyObject*)) {
    Ref named = pyext::call_attr(os, "lstat", path);
    if (!named) return -1;
    return same(os, st, named.get());
}

// One rewrite of a page: its path as given, the file its bytes live in (what
// a link there named when the rewrite began), the os.fstat() of the file
// that was read, and the new lines.
struct Rewrite {
    PyObject* path;
    PyObject* real;
    PyObject* identity;
    PyObject* lines;
};

// The page is not the file that was read: said on standard error.
Ref left_as_it_is(const Rewrite& page) {
    tell("Add_strategy_Velmar_Trune: %S changed while it was patched; it is left as it is\n", page.path);
    return Ref::borrow(Py_None);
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

// Writes the new lines into the temporary file (its descriptor owned from
// here on) and flushes it to the disk; then, if its name still holds that
// file and the page's real name still holds the file that was read, moves it
// over the page.
Ref write_and_replace(PyObject* module, PyObject* os, const Temporary& temp, const Rewrite& page) {
    Ref file = open_file(module, temp.fd.get(), "w");
    if (!file) {
        pyext::keeping_error([&] { pyext::call_attr(os, "close", temp.fd.get()); });
        return {};
    }
    Ref written = pyext::with_context(file.get(), [&](PyObject* f) -> Ref {
        if (!pyext::call_attr(f, "writelines", page.lines) || !pyext::call_attr(f, "flush")) return {};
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
    int same = still_holds(os, temp.path.get(), temp.made.get(), same_file);
    if (same < 0) return {};
    if (!same) {
        if (!pyext::call_attr(os, "remove", temp.path.get())) return {};
        tell(
            "Add_strategy_Velmar_Trune: %S was replaced by another file while it was written; %S is left as it "
            "was\n",
            temp.path.get(), page.real);
        return Ref::borrow(Py_None);
    }
    // A link to the page re-pointed since the read would otherwise give
    // another page this page's text.
    same = still_holds(os, page.real, page.identity, same_page);
    if (same < 0) return {};
    if (!same) return pyext::call_attr(os, "remove", temp.path.get()) ? left_as_it_is(page) : Ref();
    return pyext::call_attr(os, "replace", temp.path.get(), page.real);
}

// The rewrite in place: the page's real name opened for writing without
// following a link, checked to hold the file that was read, emptied and
// written.
Ref write_in_place(PyObject* module, PyObject* os, const Rewrite& page) {
    Ref flags = open_flags(os, {"O_WRONLY", "O_NOFOLLOW", "O_CLOEXEC", "O_NOINHERIT", "O_BINARY"});
    if (!flags) return {};
    Ref fd = pyext::call_attr(os, "open", page.real, flags.get());
    if (!fd) return {};
    Ref held = pyext::call_attr(os, "fstat", fd.get());
    int same = held ? same_page(os, page.identity, held.get()) : -1;
    if (same <= 0) {
        pyext::keeping_error([&] { pyext::call_attr(os, "close", fd.get()); });
        return same < 0 ? Ref() : left_as_it_is(page);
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
        pyext::with_context(file.get(), [&](PyObject* f) { return pyext::call_attr(f, "writelines", page.lines); });
    if (!written) pyext::keeping_error([&] { pyext::call_attr(file.get(), "close"); });
    return written;
}

}  // namespace

int read_lines(PyObject* module, PyObject* path, Lines& read) {
    Ref os = import("os");
    if (!os) return -1;
    // Looked at before it is opened: the open of a FIFO waits for a writer.
    if (Ref named = pyext::call_attr(os.get(), "stat", path)) {
        int refused = refuse_unless_regular(path, named.get(), /*folder_too=*/true);
        if (refused != 0) return refused < 0 ? -1 : 0;
    } else if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        return -1;
    }
    // What cannot be looked at (a missing file) is opened all the same: where
    // the open fails too, its error is the one given, as the operations have
    // always given it; where it succeeds, the file is not read and the look's
    // error is given instead.
    pyext::SavedError unseen = pyext::SavedError::take();  // nothing when it was looked at
    Ref file = open_file(module, path, "r");
    if (!file) return -1;
    if (unseen) {
        if (!pyext::call_attr(file.get(), "close")) return -1;
        unseen.restore();
        return -1;
    }
    int refused = 0;
    Ref done = pyext::with_context(file.get(), [&](PyObject* f) -> Ref {
        Ref fileno = pyext::call_attr(f, "fileno");
        if (!fileno) return {};
        Ref identity = pyext::call_attr(os.get(), "fstat", fileno.get());
        if (!identity) return {};
        // Something else may have been put under the name since it was
        // looked at: a device (/dev/zero) would be read for ever.
        refused = refuse_unless_regular(path, identity.get(), /*folder_too=*/false);
        if (refused != 0) return refused < 0 ? Ref() : Ref::borrow(Py_None);
        read.lines = pyext::call_attr(f, "readlines");
        if (!read.lines) return {};
        read.identity = std::move(identity);
        return Ref::borrow(Py_None);
    });
    if (!done) {
        read = Lines{};
        return -1;
    }
    // An error of readlines() that the file's __exit__ suppressed: what the
    // with statement would leave in its place.
    if (!refused && !read.lines) read.lines = Ref::borrow(Py_None);
    return 0;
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
    const Rewrite rewrite{path, page.real.get(), identity, lines};
    if (in_place) return write_in_place(module, os.get(), rewrite);

    Ref done = write_and_replace(module, os.get(), temp, rewrite);
    if (!done) pyext::keeping_error([&] { pyext::call_attr(os.get(), "remove", temp.path.get()); });
    return done;
}

long file_type(PyObject* st) {
    Ref type = masked(st, "st_mode", 0170000);  // S_IFMT
    if (!type) return -1;
    const long bits = PyLong_AsLong(type.get());
    return bits == -1 && PyErr_Occurred() ? -1 : bits;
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
