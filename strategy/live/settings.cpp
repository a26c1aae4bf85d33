// Saved settings: the JSON form that the host's front end writes, read and
// emptied through descriptors opened without following a link.
#include "settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "../../pyext/context.hpp"
#include "../../pyext/saved_error.hpp"
#include "../exports.hpp"

namespace velmar {

using namespace pyext;

namespace {

// Every descriptor on the settings file: never through a link, never waiting
// for a FIFO's other end, not handed to child processes, and (Windows) with
// no line-end translation below the text reader's own. A flag the platform
// lacks counts as none (Windows has no O_NOFOLLOW or O_NONBLOCK).
constexpr int kSettingsFlags = 0
#ifdef O_NOFOLLOW
                               | O_NOFOLLOW
#endif
#ifdef O_NONBLOCK
                               | O_NONBLOCK
#endif
#ifdef O_CLOEXEC
                               | O_CLOEXEC
#endif
#ifdef O_NOINHERIT
                               | O_NOINHERIT
#endif
#ifdef O_BINARY
                               | O_BINARY
#endif
    ;
constexpr int kCreatedMode = 0600;  // a settings file the session makes is the user's alone

// Which file the reader last read (or found empty): its device and inode as
// text (an inode may be wider than 64 bits). Plain data: nothing here touches
// the interpreter at exit.
struct FileIdentity {
    bool known = false;
    std::string device, inode;
};
FileIdentity last_read;

bool text_of(PyObject* value, std::string& out) {
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (!data) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

// The identity in a status result of os.stat or os.fstat.
bool identity_of(PyObject* status, FileIdentity& out) {
    out.known = false;
    Ref device = attr(status, "st_dev");
    if (!device || !text_of(device.get(), out.device)) return false;
    Ref inode = attr(status, "st_ino");
    if (!inode || !text_of(inode.get(), out.inode)) return false;
    out.known = true;
    return true;
}

// OSError unless the status result describes a regular file.
bool regular_file(PyObject* status, PyObject* file_path) {
    Ref mode = attr(status, "st_mode");
    if (!mode) return false;
    long bits = PyLong_AsLong(mode.get());
    if (bits == -1 && PyErr_Occurred()) return false;
    if (S_ISREG(bits)) return true;
    PyErr_Format(PyExc_OSError, "the settings file %R is not a regular file; it is left as it is", file_path);
    return false;
}

// Closes a descriptor after a failure, with the interpreter's own os.close
// (not the module's `os`: nothing of the host runs after a failed step), the
// failure going on as it was.
void close_after_failure(PyObject* fd) {
    SavedError failure = SavedError::take();
    Ref os = Ref::steal(PyImport_ImportModule("os"));
    if (os) call_attr(os.get(), "close", fd);
    PyErr_Clear();  // the descriptor is as closed as it can be: the failure that led here is the one to tell
    failure.restore();
}

Ref open_settings(PyObject* module, PyObject* file_path, int flags) {
    Ref bits = long_from(flags | kSettingsFlags);
    Ref mode = long_from(kCreatedMode);
    if (!bits || !mode) return {};
    return call_global_attr(module, "os", "open", file_path, bits.get(), mode.get());
}

}  // namespace

// The file's size by os.stat; an empty file is not opened. Otherwise one
// descriptor, opened without following a link, is read as text: a file that
// is not a regular file is refused before it is read.
Ref read_data_from_file(PyObject* module, PyObject* file_path) {
    Ref status = call_global_attr(module, "os", "stat", file_path);
    if (!status) return {};
    Ref size = attr(status.get(), "st_size");
    if (!size) return {};
    Ref zero = long_from(0);
    if (!zero) return {};
    int empty = equals(size.get(), zero.get());
    if (empty < 0) return {};
    if (empty) {
        FileIdentity looked_at;
        if (!identity_of(status.get(), looked_at)) return {};
        last_read = looked_at;
        return Ref::borrow(Py_None);
    }

    Ref fd = open_settings(module, file_path, O_RDONLY);
    if (!fd) return {};
    Ref mode = str_from("r");
    Ref file = mode ? call_global(module, "open", fd.get(), mode.get()) : Ref{};
    if (!file) {
        close_after_failure(fd.get());
        return {};
    }
    return with_context(file.get(), [&](PyObject* f) -> Ref {
        Ref opened = call_global_attr(module, "os", "fstat", fd.get());
        FileIdentity read;
        if (!opened || !regular_file(opened.get(), file_path) || !identity_of(opened.get(), read)) return {};
        last_read = read;
        return call_global_attr(module, "json", "load", f);
    });
}

Ref process_data(PyObject*, PyObject* data) {
    Ref option = call_attr(data, "get", str_from("velmar_trun_option").get());
    if (!option) return {};
    Ref wait = call_attr(data, "get", str_from("wait").get());
    if (!wait) return {};
    return Ref::steal(PyTuple_Pack(2, option.get(), wait.get()));
}

namespace live {

void forget_settings_read() { last_read = FileIdentity{}; }

bool empty_settings_file(PyObject* module, PyObject* file_path) {
    Ref fd = open_settings(module, file_path, O_WRONLY | O_CREAT);
    if (!fd) return false;
    Ref opened = call_global_attr(module, "os", "fstat", fd.get());
    FileIdentity now;
    if (!opened || !regular_file(opened.get(), file_path) || !identity_of(opened.get(), now)) {
        close_after_failure(fd.get());
        return false;
    }
    bool same = !last_read.known || (now.device == last_read.device && now.inode == last_read.inode);
    if (same) {
        Ref zero = long_from(0);
        if (!zero || !call_global_attr(module, "os", "ftruncate", fd.get(), zero.get())) {
            close_after_failure(fd.get());
            return false;
        }
    }
    return bool(call_global_attr(module, "os", "close", fd.get()));
}

}  // namespace live

}  // namespace velmar
