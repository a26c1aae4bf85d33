// The seven exported functions of Velmar_Trune, as the module frame calls
// them: `module` is the module object (whose namespace every look-up uses),
// the arguments are already bound (borrowed; an optional one left out is
// nullptr). An empty Ref means an exception is set.
#pragma once

#include "../pyext/ref.hpp"

namespace velmar {

using pyext::Ref;

// Parameter positions, in the order the host passes them.
namespace scan_arg {
enum { casino, table, currency, balance, initial_balance, version, scan_times, categories, just_start, count };
}
namespace strategy_arg {
enum { casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats, count };
}
namespace simulator_arg {
enum { base_unit, initial_balance, goal, max_loss, count };
}
namespace percentage_arg {
enum { base_unit, initial_balance, goal, max_loss, username, already_checked, count };
}
namespace search_arg {
enum { casino, table, currency, initial_balance, goal, max_loss, username, count };
}

Ref read_data_from_file(PyObject* module, PyObject* file_path);
Ref process_data(PyObject* module, PyObject* data);
Ref scan_n_numbers(PyObject* module, PyObject* const* args);
Ref strategy(PyObject* module, PyObject* const* args);
Ref simulator(PyObject* module, PyObject* const* args);
Ref percentage(PyObject* module, PyObject* const* args);
Ref optimal_base_unit(PyObject* module, PyObject* const* args);

}  // namespace velmar
