// The seven exported functions of Velmar_Trune, each described once: name,
// parameters in the order the host passes them, how many are required, how
// the arguments are bound, and the implementation. Each implementation takes
// the module object (whose namespace every look-up uses) and one borrowed
// object per parameter; an optional parameter left out is nullptr. An empty
// Ref means an exception is set.
#pragma once

#include "../pyext/export.hpp"

namespace velmar {

using pyext::Ref;

Ref read_data_from_file(PyObject* module, PyObject* file_path);
Ref process_data(PyObject* module, PyObject* data);
Ref scan_n_numbers(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency, PyObject* balance,
                   PyObject* initial_balance, PyObject* version, PyObject* scan_times, PyObject* categories,
                   PyObject* just_start);
Ref strategy(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency, PyObject* base_unit,
             PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* number, PyObject* to_addr,
             PyObject* version, PyObject* liveStats);
Ref simulator(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);
Ref percentage(PyObject* module, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
               PyObject* username, PyObject* already_checked);
Ref optimal_base_unit(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency,
                      PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* username);

namespace exported {

using pyext::Binding;
using pyext::describe;

// The two settings readers take one argument under the interpreter's own
// calling rules; the others bind positionally, then by keyword.
inline constexpr auto kReadDataFromFile =
    describe<&read_data_from_file>("read_data_from_file", {"file_path"}, Binding::single);
inline constexpr auto kProcessData = describe<&process_data>("process_data", {"data"}, Binding::single);
inline constexpr auto kScanNNumbers = describe<&scan_n_numbers>(
    "scan_n_numbers",
    {"casino", "table", "currency", "balance", "initial_balance", "version", "scan_times", "categories", "just_start"},
    Binding::table);
inline constexpr auto kStrategy = describe<&strategy>("Velmar_Trune_Strategy",
                                                      {"casino", "table", "currency", "base_unit", "initial_balance",
                                                       "goal", "max_loss", "number", "to_addr", "version", "liveStats"},
                                                      Binding::table);
inline constexpr auto kSimulator = describe<&simulator>(
    "Velmar_Trune_Simulator", {"base_unit", "initial_balance", "goal", "max_loss"}, Binding::table);
inline constexpr auto kPercentage = describe<&percentage>(
    "Velmar_Trune_Percentage", {"base_unit", "initial_balance", "goal", "max_loss", "username", "already_checked"},
    Binding::table, /*required=*/5);
inline constexpr auto kOptimalBaseUnit = describe<&optimal_base_unit>(
    "Velmar_Trune_Optimal_Base_Unit",
    {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"}, Binding::table);

}  // namespace exported

}  // namespace velmar
