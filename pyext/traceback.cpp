#include "traceback.hpp"

#include <frameobject.h>

namespace pyext {

void add_traceback(const char* funcname, const char* filename, int line) {
    PyObject* exc = PyErr_GetRaisedException();
    if (!exc) return;
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(filename, funcname, line)));
    Ref globals = Ref::steal(PyDict_New());
    Ref frame;
    if (code && globals)
        frame = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_New(
            PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
    PyErr_Clear();  // a failure to build the entry must not replace the real error
    PyErr_SetRaisedException(exc);
    if (frame && PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get())) < 0) {
        // PyTraceBack_Here leaves the original exception in place on failure.
    }
}

}  // namespace pyext
