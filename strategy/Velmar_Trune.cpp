// Module frame of Velmar_Trune: load rules, the module attributes bound at
// import, and the seven exported functions with their calling rules.
#include "../pyext/call.hpp"
#include "../pyext/load_rules.hpp"
#include "../pyext/module_setup.hpp"
#include "exports.hpp"

namespace {

using pyext::Ref;

constexpr const char* kModuleName = "Velmar_Trune";

pyext::LoadRules load_rules(kModuleName);

// Bound in this order at import.
auto exported_functions =
    pyext::method_table<kModuleName, velmar::exported::kReadDataFromFile, velmar::exported::kProcessData,
                        velmar::exported::kScanNNumbers, velmar::exported::kStrategy, velmar::exported::kSimulator,
                        velmar::exported::kPercentage, velmar::exported::kOptimalBaseUnit>();

// ---- execution ----

int run_exec(PyObject* module) {
    // attribute, module imported, name taken from it (or the module itself)
    struct Import {
        const char* attribute;
        const char* name;
        const char* from;
    };
    constexpr Import imports[] = {
        {"Rotamat", "Rotamat", nullptr},
        {"time", "time", nullptr},
        {"random", "random", nullptr},
        {"os", "os", nullptr},
        {"json", "json", nullptr},
        {"datetime", "datetime", "datetime"},
        {"Live_Graph", "Live_Graph", nullptr},
    };
    for (const Import& i : imports)
        if (pyext::bind_import(module, i.attribute, i.name, i.from) < 0) return -1;
    return pyext::bind_functions(module, exported_functions);
}

using Module = pyext::SingleLoadModule<load_rules, kModuleName, run_exec>;

}  // namespace

PyMODINIT_FUNC PyInit_Velmar_Trune(void) { return Module::init(); }
