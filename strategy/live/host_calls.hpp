// How live play talks to the host and the standard modules: every operation
// is fetched from the module attribute at the moment of the call and given
// positional arguments, so a host (or a test) that swaps `Rotamat` or `time`
// is seen at the next call.
#pragma once

#include "../../pyext/call.hpp"

namespace velmar::live {

using pyext::Ref;

// Rotamat.<op>(args...), the host's table automation.
template <class... Args>
Ref rotamat(PyObject* module, const char* op, Args... args) {
    return pyext::call_global_attr(module, "Rotamat", op, args...);
}

// time.sleep(seconds).
inline Ref pause(PyObject* module, Ref seconds) {
    if (!seconds) return {};
    return pyext::call_global_attr(module, "time", "sleep", seconds.get());
}

// callable(args..., keyword=value): the one call of live play that names an
// argument. The positional arguments and the value are borrowed.
template <class... Args>
Ref call_with_keyword(PyObject* callable, const char* keyword, PyObject* value, Args... args) {
    Ref names = Ref::steal(Py_BuildValue("(s)", keyword));
    if (!names) return {};
    PyObject* argv[] = {nullptr, args..., value};
    return Ref::steal(
        PyObject_Vectorcall(callable, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

}  // namespace velmar::live
