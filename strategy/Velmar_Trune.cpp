// Module frame of Velmar_Trune: load rules, the module attributes bound at
// import, and the seven exported functions with their calling rules.
#include "../pyext/call.hpp"
#include "../pyext/export.hpp"
#include "../pyext/load_rules.hpp"
#include "../pyext/module_setup.hpp"
#include "exports.hpp"

namespace {

using pyext::Ref;

constexpr const char* kModuleName = "Velmar_Trune";

pyext::LoadRules load_rules(kModuleName);

// ---- signatures of the functions that take several parameters ----

constexpr const char* kScanParams[] = {"casino", "table", "currency", "balance", "initial_balance",
                                       "version", "scan_times", "categories", "just_start"};
constexpr const char* kStrategyParams[] = {"casino", "table", "currency", "base_unit", "initial_balance", "goal",
                                           "max_loss", "number", "to_addr", "version", "liveStats"};
constexpr const char* kSimulatorParams[] = {"base_unit", "initial_balance", "goal", "max_loss"};
constexpr const char* kPercentageParams[] = {"base_unit", "initial_balance", "goal", "max_loss", "username",
                                             "already_checked"};
constexpr const char* kSearchParams[] = {"casino", "table", "currency", "initial_balance", "goal", "max_loss",
                                         "username"};

constexpr pyext::Signature kScan = {"scan_n_numbers", kScanParams, 9, 9};
constexpr pyext::Signature kStrategy = {"Velmar_Trune_Strategy", kStrategyParams, 11, 11};
constexpr pyext::Signature kSimulator = {"Velmar_Trune_Simulator", kSimulatorParams, 4, 4};
constexpr pyext::Signature kPercentage = {"Velmar_Trune_Percentage", kPercentageParams, 6, 5};
constexpr pyext::Signature kSearch = {"Velmar_Trune_Optimal_Base_Unit", kSearchParams, 7, 7};

static_assert(velmar::scan_arg::count == 9 && velmar::strategy_arg::count == 11 &&
                  velmar::simulator_arg::count == 4 && velmar::percentage_arg::count == 6 &&
                  velmar::search_arg::count == 7,
              "parameter positions and signatures must agree");

// ---- the exported functions: bind, call, add the traceback entry ----

using ManyArgs = Ref (*)(PyObject*, PyObject* const*);
using OneArg = Ref (*)(PyObject*, PyObject*);

template <const pyext::Signature& S, ManyArgs Impl, const pyext::ExportName& Where>
PyObject* exported(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return pyext::finish(pyext::guarded([&]() -> Ref {
                             PyObject* bound[pyext::kMaxParams];
                             if (!pyext::bind(S, args, nargs, kwnames, bound)) return {};
                             return Impl(module, bound);
                         }),
                         Where);
}

template <OneArg Impl, const pyext::ExportName& Where>
PyObject* exported_one(PyObject* module, PyObject* arg) {
    return pyext::finish(pyext::guarded([&] { return Impl(module, arg); }), Where);
}

constexpr pyext::ExportName kReadWhere = {"Velmar_Trune.read_data_from_file", kModuleName, __LINE__};
constexpr pyext::ExportName kProcessWhere = {"Velmar_Trune.process_data", kModuleName, __LINE__};
constexpr pyext::ExportName kScanWhere = {"Velmar_Trune.scan_n_numbers", kModuleName, __LINE__};
constexpr pyext::ExportName kStrategyWhere = {"Velmar_Trune.Velmar_Trune_Strategy", kModuleName, __LINE__};
constexpr pyext::ExportName kSimulatorWhere = {"Velmar_Trune.Velmar_Trune_Simulator", kModuleName, __LINE__};
constexpr pyext::ExportName kPercentageWhere = {"Velmar_Trune.Velmar_Trune_Percentage", kModuleName, __LINE__};
constexpr pyext::ExportName kSearchWhere = {"Velmar_Trune.Velmar_Trune_Optimal_Base_Unit", kModuleName,
                                            __LINE__};

template <const pyext::Signature& S, ManyArgs Impl, const pyext::ExportName& Where>
PyMethodDef many(const char* name) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&exported<S, Impl, Where>)),
            METH_FASTCALL | METH_KEYWORDS, nullptr};
}

template <OneArg Impl, const pyext::ExportName& Where>
PyMethodDef one(const char* name) {
    return {name, &exported_one<Impl, Where>, METH_O, nullptr};
}

// Bound in this order at import. The interpreter keeps pointers into this
// table for as long as the functions live.
PyMethodDef exported_functions[] = {
    one<velmar::read_data_from_file, kReadWhere>("read_data_from_file"),
    one<velmar::process_data, kProcessWhere>("process_data"),
    many<kScan, velmar::scan_n_numbers, kScanWhere>("scan_n_numbers"),
    many<kStrategy, velmar::strategy, kStrategyWhere>("Velmar_Trune_Strategy"),
    many<kSimulator, velmar::simulator, kSimulatorWhere>("Velmar_Trune_Simulator"),
    many<kPercentage, velmar::percentage, kPercentageWhere>("Velmar_Trune_Percentage"),
    many<kSearch, velmar::optimal_base_unit, kSearchWhere>("Velmar_Trune_Optimal_Base_Unit"),
};

// ---- execution ----

int run_exec(PyObject* module) {
    // attribute, module imported, name taken from it (or the module itself)
    struct Import {
        const char* attribute;
        const char* name;
        const char* from;
    };
    constexpr Import imports[] = {
        {"Rotamat", "Rotamat", nullptr}, {"time", "time", nullptr},         {"random", "random", nullptr},
        {"os", "os", nullptr},           {"json", "json", nullptr},         {"datetime", "datetime", "datetime"},
        {"Live_Graph", "Live_Graph", nullptr},
    };
    for (const Import& i : imports)
        if (pyext::bind_import(module, i.attribute, i.name, i.from) < 0) return -1;
    return pyext::bind_functions(module, exported_functions);
}

using Module = pyext::SingleLoadModule<load_rules, kModuleName, run_exec>;

}  // namespace

PyMODINIT_FUNC PyInit_Velmar_Trune(void) { return Module::init(); }
