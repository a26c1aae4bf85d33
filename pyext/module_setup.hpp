// What the modules' execution steps do to fill their namespace: bind an
// imported module (or one name taken from it), and bind builtin functions
// made from a method table.
#pragma once

#include <cstddef>

#include "call.hpp"

namespace pyext {

// module.<attribute> = import <name> (absolute), or `from <name> import <from>`.
inline int bind_import(PyObject* module, const char* attribute, const char* name, const char* from = nullptr) {
    Ref imported = Ref::steal(PyImport_ImportModuleLevel(name, nullptr, nullptr, nullptr, 0));
    if (!imported) return -1;
    if (from) {
        imported = attr(imported.get(), from);
        if (!imported) return -1;
    }
    return PyModule_AddObjectRef(module, attribute, imported.get());
}

// Binds one builtin function per entry of `defs` (a method table of
// export.hpp), in order, each naming this module as its own. The table must
// outlive the functions (static storage).
template <class MethodTable>
int bind_functions(PyObject* module, MethodTable& defs) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (PyMethodDef& def : defs) {
        Ref fn = Ref::steal(PyCMethod_New(&def, module, module_name.get(), nullptr));
        if (!fn || PyModule_AddObjectRef(module, def.ml_name, fn.get()) < 0) return -1;
    }
    return 0;
}

}  // namespace pyext
