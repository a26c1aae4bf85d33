#include "traceback.hpp"

#include <frameobject.h>

#include "saved_error.hpp"

namespace pyext {

void add_traceback(const char* funcname, const char* filename, int line) {
    SavedError exc = SavedError::take();
    if (!exc) return;
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(filename, funcname, line)));
    Ref globals = Ref::steal(PyDict_New());
    Ref frame;
    if (code && globals)
        frame = Ref::steal(reinterpret_cast<PyObject*>(
            PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)));
    PyErr_Clear();  // a failure to build the entry must not replace the real error
    exc.restore();
    // On failure PyTraceBack_Here leaves the original exception in place.
    if (frame) (void)PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace pyext
