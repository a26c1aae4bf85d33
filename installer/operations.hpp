// The insertion operations over a file, with the interpreter's objects: the
// common procedure behind add_code_after_line, add_code_after_two_lines and
// add_code_after_three_lines, and the check the import-time run makes first.
#pragma once

#include "../pyext/ref.hpp"
#include "insertion.hpp"

namespace installer {

// Inserts `block` into the file at `path` after the first line that contains
// `anchor`, as `op` says. Failures deriving from Exception are reported on
// standard output and give None, as does success; only other errors
// (KeyboardInterrupt, SystemExit, ...) come back as an empty Ref. A file that
// is no regular file (a FIFO, a device) is left alone, with the reason on
// standard error, and gives None too.
pyext::Ref insert_after_anchor(PyObject* module, Insertion op, PyObject* path, PyObject* block, PyObject* anchor);

// 1 when the import-time run leaves the file at `path` as it is: it already
// holds `block` as written by an earlier insertion, or it is refused as no
// regular file (standard error has said so). 0 when it does not hold the
// block or cannot be read (the insertion itself then reports why), -1 for
// errors that do not derive from Exception.
int leave_as_is(PyObject* module, PyObject* path, PyObject* block);

}  // namespace installer
