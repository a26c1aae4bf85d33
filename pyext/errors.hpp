// Pending errors that a caller has decided to handle: dropped when they are
// of the kind it expects, kept otherwise, and put aside while clean-up runs.
#pragma once

#include "saved_error.hpp"

namespace pyext {

// Drops the pending error when it is an instance of `kind` (an exception
// class, e.g. PyExc_AttributeError) and gives 1; gives 0 and leaves any other
// error pending.
inline int discard_error(PyObject* kind) {
    if (!PyErr_ExceptionMatches(kind)) return 0;
    PyErr_Clear();
    return 1;
}

// Drops a pending error that derives from Exception and gives 0; gives -1
// and leaves the error pending otherwise (KeyboardInterrupt, SystemExit).
inline int discard_ordinary_error() { return discard_error(PyExc_Exception) ? 0 : -1; }

// Runs `cleanup` with the pending error put aside; the cleanup's own failure
// is dropped, and the original error goes on.
template <class Cleanup>
void keeping_error(Cleanup&& cleanup) {
    SavedError pending = SavedError::take();
    cleanup();
    PyErr_Clear();
    pending.restore();
}

}  // namespace pyext
