/*
 * Resolves a name in the module's dict, then among the builtins; a look-up that fails, rather than
 * finding nothing, ends the search with its own exception kept.
 */
#include "call.hpp"

namespace pyext {

Ref global(PyObject* module, const char* name) {
    Ref key = name_from(name);
    if (!key) return {};
    PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(module), key.get());
    if (found) return Ref::borrow(found);
    if (PyErr_Occurred()) return {};
    found = PyDict_GetItemWithError(PyEval_GetBuiltins(), key.get());
    if (found) return Ref::borrow(found);
    if (PyErr_Occurred()) return {};
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.get());
    return {};
}

}  // namespace pyext
