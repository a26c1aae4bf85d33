// Placeholder until the installer lands.
#include "../pyext/ref.hpp"

namespace {
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "Add_strategy_Velmar_Trune", nullptr, 0, nullptr,
                          nullptr, nullptr, nullptr, nullptr};
}

PyMODINIT_FUNC PyInit_Add_strategy_Velmar_Trune(void) { return PyModuleDef_Init(&module_def); }
