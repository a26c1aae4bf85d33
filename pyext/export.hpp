// The way out of every exported function: a failed call gets one traceback
// entry naming the function, and no C++ exception reaches the interpreter.
#pragma once

#include <new>

#include "args.hpp"
#include "traceback.hpp"

namespace pyext {

struct ExportName {
    const char* traceback_name;  // e.g. "Velmar_Trune.scan_n_numbers"
    const char* file;            // the file name shown in the traceback entry
    int line;
};

// Hands `result` to the interpreter, adding the traceback entry on failure.
inline PyObject* finish(Ref result, const ExportName& where) {
    if (!result) add_traceback(where.traceback_name, where.file, where.line);
    return result.release();
}

// Runs `body` (returning a Ref), turning a C++ allocation failure into
// MemoryError.
template <class Body>
Ref guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return {};
    }
}

}  // namespace pyext
