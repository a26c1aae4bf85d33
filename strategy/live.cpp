// Live play: the table scan and the live session.
#include "../pyext/call.hpp"
#include "exports.hpp"

namespace velmar {

Ref scan_n_numbers(PyObject*, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "scan_n_numbers");
    return {};
}

Ref strategy(PyObject*, PyObject* const*) {
    PyErr_SetString(PyExc_NotImplementedError, "Velmar_Trune_Strategy");
    return {};
}

}  // namespace velmar
