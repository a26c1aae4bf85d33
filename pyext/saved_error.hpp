// The thread's pending exception, taken out and owned while other work runs
// (a clean-up step, an __exit__ call), then put back, chained or dropped.
#pragma once

#include <utility>

#include "ref.hpp"

namespace pyext {

class SavedError {
public:
    // Takes the pending exception, if any: the thread then has none.
    static SavedError take() { return SavedError(Ref::steal(PyErr_GetRaisedException())); }

    explicit operator bool() const { return bool(exc_); }
    PyObject* get() const { return exc_.get(); }

    // Makes it the pending exception again (nothing when none was taken).
    void restore() {
        if (exc_) PyErr_SetRaisedException(exc_.release());
    }

    // An exception raised since this one was taken goes on, with this one as
    // its context (as `raise` inside an `except` block makes it); when none
    // was raised, this one is restored.
    void restore_under_current() {
        SavedError current = take();
        if (!current) return restore();
        if (exc_) PyException_SetContext(current.get(), exc_.release());
        current.restore();
    }

private:
    explicit SavedError(Ref exc) : exc_(std::move(exc)) {}
    Ref exc_;
};

}  // namespace pyext
