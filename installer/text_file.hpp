// Reading and rewriting the host's text files through the interpreter's own
// `open`, so that encoding and line ends are those of the importing host.
#pragma once

#include "../pyext/ref.hpp"

namespace installer {

// open(path, "r") used as a context manager; the list its readlines() gives.
// `open` is the name as seen from `module` (its namespace, then builtins).
pyext::Ref read_lines(PyObject* module, PyObject* path);

// Replaces the contents of the file at `path` with `lines`, written through
// open(..., "w") and writelines(): text mode, the default encoding, "\n"
// written as the platform's line end. A file that cannot be opened for
// writing is refused with the error that opening it gives.
//
// Where it can, the rewrite is crash-safe: the new contents go to a
// temporary file beside the file, named after it (a dot, the file's name, a
// dot, eight random characters, ".tmp"), flushed to the disk and given the
// file's owner, group and permission bits, which then replaces the file in
// one step; on any error the file keeps its old contents and the temporary
// file is removed. Where a replacement would change what the file is (it has
// further hard links, the folder does not let this user create files, or the
// file's owner or group cannot be given to a new file), the file is instead
// opened for writing and rewritten in place.
pyext::Ref replace_lines(PyObject* module, PyObject* path, PyObject* lines);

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

}  // namespace installer
