// The `with` statement: enter a context manager, run a body with what
// __enter__ returned, and always call __exit__ (with the pending exception,
// or with three Nones).
#pragma once

#include "call.hpp"
#include "saved_error.hpp"

namespace pyext {

template <class Body>
Ref with_context(PyObject* manager, Body&& body) {
    Ref enter = attr(manager, "__enter__");
    if (!enter) return {};
    Ref exit = attr(manager, "__exit__");
    if (!exit) return {};
    Ref entered = call(enter.get());
    if (!entered) return {};
    Ref result = body(entered.get());
    if (result) {
        Ref done = call(exit.get(), Py_None, Py_None, Py_None);
        if (!done) return {};
        return result;
    }
    SavedError pending = SavedError::take();
    Ref traceback = Ref::steal(PyException_GetTraceback(pending.get()));
    Ref suppress = call(exit.get(), reinterpret_cast<PyObject*>(Py_TYPE(pending.get())), pending.get(),
                        traceback ? traceback.get() : Py_None);
    int suppressed = truth(suppress);
    if (suppressed < 0) {  // __exit__ failed: its error goes on, chained to ours
        pending.restore_under_current();
        return {};
    }
    if (suppressed) return Ref::borrow(Py_None);  // the body's error is dropped
    pending.restore();
    return {};
}

}  // namespace pyext
