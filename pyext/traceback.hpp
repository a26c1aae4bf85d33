// Adds an entry to the traceback of the pending exception, the way the
// interpreter does for a frame of its own: a code object that holds only a
// name, a file name and a line, in a fresh frame.
#pragma once

#include "ref.hpp"

namespace pyext {

// Keeps the pending exception as it is (type, value, message); if the entry
// cannot be made, the exception goes on without it.
void add_traceback(const char* funcname, const char* filename, int line);

}  // namespace pyext
