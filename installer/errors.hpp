// How the installer treats failures: those deriving from Exception are
// reported or worked around, anything else (KeyboardInterrupt, SystemExit)
// goes on to the caller.
#pragma once

#include "../pyext/saved_error.hpp"

namespace installer {

// Clears a pending error that derives from Exception and gives 0; gives -1
// and leaves the error pending otherwise.
inline int clear_ordinary_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
    PyErr_Clear();
    return 0;
}

// Runs `cleanup` with the pending error put aside; the cleanup's own failure
// is dropped, and the original error goes on.
template <class Cleanup>
void keeping_error(Cleanup&& cleanup) {
    pyext::SavedError pending = pyext::SavedError::take();
    cleanup();
    PyErr_Clear();
    pending.restore();
}

}  // namespace installer
