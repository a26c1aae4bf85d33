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
// written as the platform's line end. The new contents go to a temporary file
// in the same folder, which then replaces the file in one step; on any error
// the file keeps its old contents and the temporary file is removed. The file
// keeps its permission bits, and a file that could not be opened for writing
// is refused with the error that opening it gives.
pyext::Ref replace_lines(PyObject* module, PyObject* path, PyObject* lines);

}  // namespace installer
