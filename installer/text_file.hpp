// Reading and rewriting the host's text files through the interpreter's own
// `open`, so that encoding and line ends are those of the importing host.
#pragma once

#include <initializer_list>

#include "../pyext/ref.hpp"

namespace installer {

// What read_lines() gives: the list that readlines() gave and the os.fstat()
// of the file it read, asked of the file object's descriptor; both empty
// when the file was refused.
struct Lines {
    pyext::Ref lines;
    pyext::Ref identity;
};

// open(path, "r") used as a context manager, and its readlines(). `open` is
// the name as seen from `module` (its namespace, then builtins). Only a
// regular file is read: what `path` names is looked at first, so that a FIFO
// there never blocks the open, and the file that was opened is looked at
// again before the read, so that a device put in its place meanwhile is never
// read. Anything else is refused: standard error says why, and `read` is left
// empty. (A folder, or a name that cannot be looked at, is opened as it is,
// for the error that opening it gives; should that open succeed, the look's
// error is given.) 0 when read or refused, -1 on error.
int read_lines(PyObject* module, PyObject* path, Lines& read);

// Replaces the contents of the file at `path` with `lines`, written through
// the interpreter's open(..., "w") and writelines(): text mode, the default
// encoding, "\n" written as the platform's line end. `identity` is the
// os.fstat() of the file as it was read (null: its os.stat() now). A file
// that cannot be opened for writing is refused with the error that opening
// it gives.
//
// Where it can, the rewrite is crash-safe: the new contents go to a
// temporary file beside the file, named after it (a dot, the file's name, a
// dot, eight random characters, ".tmp"), given the file's owner, group and
// permission bits through its descriptor, flushed to the disk, and moved
// over the file in one step, but only while the temporary file's name still
// holds the file that was written and the file's own name still holds the
// file that was read, unchanged since (its device and inode, and its change
// time on POSIX systems; else the temporary file is removed, the file keeps
// its old contents and standard error says why). On any error the file keeps its
// old contents and the temporary file is removed.
//
// The file is instead rewritten in place where a replacement would change
// what the file is (it has further hard links, the folder does not let this
// user create files, or the file's owner or group cannot be given to a new
// file), and where anyone but this user can write to the folder (its owner,
// its group or others): they could swap the temporary file for a link
// between its making and the replacement. The in-place open does not follow
// a link and must hold the file that was read, unchanged since, else the
// file is left as it is and standard error says why.
pyext::Ref replace_lines(PyObject* module, PyObject* path, PyObject* lines, PyObject* identity);

// Where a file's bytes live: the file a link at `path` names (the file
// itself when it is none), its folder and its name.
struct Place {
    pyext::Ref real;
    pyext::Ref folder;
    pyext::Ref name;
};
int locate(PyObject* os, PyObject* path, Place& place);

// Removes what interrupted rewrites left beside the file at `page`: the
// temporary files named after it, nothing else. Only safe while no rewrite of
// the file can be under way. Files that cannot be removed are left.
pyext::Ref remove_leftovers(PyObject* os, const Place& page);

// The kind of file a stat result is of (st_mode & S_IFMT, the same bits on
// every platform); -1 on error.
constexpr long kRegularFile = 0100000;  // S_IFREG
constexpr long kFolder = 0040000;       // S_IFDIR
long file_type(PyObject* st);

// The os.O_* flags of `names` or'ed together; a flag the platform does not
// have (O_NOFOLLOW on Windows, O_NOINHERIT elsewhere) counts as none.
pyext::Ref open_flags(PyObject* os, std::initializer_list<const char*> names);

// Says something on the interpreter's standard error: `format` as
// PyUnicode_FromFormat takes it, a whole line ("Add_strategy_Velmar_Trune:
// ...\n").
// Never fails: a host without a standard error (sys.stderr None) just does
// not see it. A pending error is kept.
template <class... Args>
void tell(const char* format, Args... args) {
    PySys_FormatStderr(format, args...);
}

}  // namespace installer
