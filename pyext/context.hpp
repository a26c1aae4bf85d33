// The `with` statement: enter a context manager, run a body with what
// __enter__ returned, and always call __exit__ (with the pending exception,
// or with three Nones).
#pragma once

#include "call.hpp"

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
    PyObject* pending = PyErr_GetRaisedException();
    Ref traceback = Ref::steal(PyException_GetTraceback(pending));
    Ref suppress = call(exit.get(), reinterpret_cast<PyObject*>(Py_TYPE(pending)), pending,
                        traceback ? traceback.get() : Py_None);
    int suppressed = suppress ? PyObject_IsTrue(suppress.get()) : -1;
    if (suppressed < 0) {  // __exit__ failed: its error goes on, chained to ours
        PyObject* raised = PyErr_GetRaisedException();
        PyException_SetContext(raised, pending);
        PyErr_SetRaisedException(raised);
        return {};
    }
    if (suppressed) {
        Py_DECREF(pending);
        return Ref::borrow(Py_None);
    }
    PyErr_SetRaisedException(pending);
    return {};
}

}  // namespace pyext
