// Argument binding for exported functions that take several parameters.
//
// One static Signature per function drives bind(): positional arguments fill
// the parameters from the left, keywords fill the rest by name, and every
// required parameter must end up filled. Nothing is converted: each slot
// receives the object passed. The error texts are those the host relies on.
#pragma once

#include "ref.hpp"

namespace pyext {

struct Signature {
    const char* name;           // bare function name, as the error texts show it
    const char* const* params;  // parameter names, in order
    Py_ssize_t total;           // number of parameters
    Py_ssize_t required;        // the leading `required` parameters have no default
};

constexpr Py_ssize_t kMaxParams = 16;

// Fills out[0 .. total) with borrowed references (nullptr for an optional
// parameter left empty). Returns false with TypeError set on a binding error.
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

}  // namespace pyext
