// The thread's pending exception, where code outside pyext/ would otherwise
// drop or put it aside itself: a probe whose failure only means "no", an
// expected kind of error turned into another, and a clean-up that must not
// disturb the error already on its way out.
#pragma once

#include <utility>

#include "ref.hpp"
#include "saved_error.hpp"

namespace pyext {

// Runs `look_up` (giving a Ref); when it comes back empty, its exception is
// dropped and so is the answer: empty means "not found", with no exception
// set. For probes whose every failure the caller's general path meets again.
template <class LookUp>
Ref probe(LookUp&& look_up) {
    Ref found = look_up();
    if (!found) PyErr_Clear();
    return found;
}

// A test of the C API (1 yes, 0 no, -1 failed with an exception set) asked
// as a probe: a failure drops its exception and answers `if_failed`.
inline bool probe_test(int answer, bool if_failed) {
    if (answer >= 0) return answer != 0;
    PyErr_Clear();
    return if_failed;
}

// Drops the pending exception when it is a `kind` (or derives from it) and
// gives true; otherwise leaves it pending and gives false.
inline bool discard_error_of(PyObject* kind) {
    if (!PyErr_ExceptionMatches(kind)) return false;
    PyErr_Clear();
    return true;
}

// Drops a pending exception that derives from Exception and gives 0; gives
// -1 and leaves it pending otherwise (KeyboardInterrupt, SystemExit).
inline int discard_ordinary_error() { return discard_error_of(PyExc_Exception) ? 0 : -1; }

// Runs `cleanup` with the pending exception put aside; the clean-up's own
// failure is dropped, and the original exception goes on.
template <class Cleanup>
void keeping_error(Cleanup&& cleanup) {
    SavedError pending = SavedError::take();
    std::forward<Cleanup>(cleanup)();
    PyErr_Clear();
    pending.restore();
}

// Runs `clean_up` (giving false with an exception set when it fails) with
// the pending exception, if any, put aside and then restored. A failure of
// the clean-up cannot be raised from there: it is reported as unraisable,
// for `owner`, as the interpreter reports an error in __del__.
template <class CleanUp>
void clean_up_aside(PyObject* owner, CleanUp&& clean_up) {
    SavedError pending = SavedError::take();
    if (!std::forward<CleanUp>(clean_up)()) PyErr_WriteUnraisable(owner);
    pending.restore();
}

}  // namespace pyext
