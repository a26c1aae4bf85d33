// Table scan: waits at the live table until `scan_times` spins in a row have
// missed the watched numbers.
#include "../exports.hpp"
#include "host_calls.hpp"

namespace velmar {

using namespace pyext;
using live::rotamat;

namespace {

struct Scan {
    PyObject* module;
    PyObject* casino;
    PyObject* table;
    PyObject* categories;
    Ref numbers;  // the run counted so far, latest first

    // Counts `result`: a hit on the watched numbers starts the run again.
    bool count(PyObject* result) {
        int hit = PySequence_Contains(categories, result);
        if (hit < 0) return false;
        if (hit) {
            numbers = Ref::steal(PyList_New(0));
            return bool(numbers);
        }
        return PyList_Insert(numbers.get(), 0, result) == 0;
    }

    bool count_latest() {
        Ref latest = long_from(1);
        if (!latest) return false;
        Ref result = rotamat(module, "result_check", casino, table, latest.get());
        return result && count(result.get());
    }

    // The table's history, latest first, up to `scan_times` results: the run
    // since the latest hit. A hit here only ends the reading.
    bool read_history(PyObject* scan_times) {
        Ref first = long_from(1);
        if (!first) return false;
        Ref end = Ref::steal(PyNumber_Add(scan_times, first.get()));
        if (!end) return false;
        Ref positions = call_global(module, "range", first.get(), end.get());
        if (!positions) return false;
        Ref it = Ref::steal(PyObject_GetIter(positions.get()));
        if (!it) return false;
        while (Ref position = Ref::steal(PyIter_Next(it.get()))) {
            Ref result = rotamat(module, "result_check", casino, table, position.get());
            if (!result) return false;
            int hit = PySequence_Contains(categories, result.get());
            if (hit < 0) return false;
            if (hit) return true;
            if (PyList_Insert(numbers.get(), 0, result.get()) < 0) return false;
        }
        return !PyErr_Occurred();
    }
};

// A run length below 1 could only be met right after a hit, or never; such a
// scan has nothing to wait for.
int nothing_to_wait_for(PyObject* scan_times) {
    if (!PyLong_Check(scan_times) && !PyFloat_Check(scan_times)) return 0;
    Ref one = long_from(1);
    if (!one) return -1;
    return holds(scan_times, Py_LT, one.get());
}

// What the chip placed while waiting is selected with: the amounts and
// layout version passed to the chip selection and the undo.
struct Account {
    PyObject* currency;
    PyObject* balance;
    PyObject* initial_balance;
    PyObject* version;
};

// Places the smallest chip on black and takes it back, so that the table
// sees activity on every spin without a bet staying on it.
bool touch_table(PyObject* module, PyObject* casino, PyObject* table, const Account& a) {
    Ref chips = rotamat(module, "get_base_units", casino, table, a.currency);
    if (!chips) return false;
    Ref smallest = call_global(module, "min", chips.get());
    if (!smallest) return false;
    return rotamat(module, "click_at_base_unit", casino, table, a.currency, smallest.get(), a.balance,
                   a.initial_balance, a.version) &&
           rotamat(module, "click_on_black", casino, table) && live::pause(module, float_from(0.1)) &&
           rotamat(module, "click_at_undo", casino, table, a.balance, a.initial_balance);
}

}  // namespace

Ref scan_n_numbers(PyObject* module, PyObject* casino, PyObject* table, PyObject* currency, PyObject* balance,
                   PyObject* initial_balance, PyObject* version, PyObject* scan_times, PyObject* categories,
                   PyObject* just_start) {
    const Account account{currency, balance, initial_balance, version};
    int idle = nothing_to_wait_for(scan_times);
    if (idle < 0) return {};
    if (idle) return Ref::borrow(Py_None);

    // Stake_us shows one result at a time and takes no chip while waiting.
    int stake_us = equals_text(casino, "Stake_us");
    if (stake_us < 0) return {};
    int first_pass = equals(just_start, Py_True);
    if (first_pass < 0) return {};

    Scan scan{module, casino, table, categories, Ref::steal(PyList_New(0))};
    if (!scan.numbers) return {};
    if (!rotamat(module, "save_last_results", casino, table)) return {};

    for (;;) {
        if (!rotamat(module, "can_I_bet", casino, table)) return {};
        int difference = truth(rotamat(module, "is_there_a_difference", casino, table));
        if (difference < 0) return {};
        if (stake_us && difference && !rotamat(module, "save_last_results", casino, table)) return {};

        // The first pass reads the history, except at Stake_us, which reads
        // only the latest result then and later only when it has changed.
        bool counted = true;
        if (first_pass && !stake_us)
            counted = scan.read_history(scan_times);
        else if (!stake_us || first_pass || difference)
            counted = scan.count_latest();
        if (!counted) return {};
        first_pass = 0;

        Ref length = long_from(PyList_GET_SIZE(scan.numbers.get()));
        if (!length) return {};
        int complete = equals(length.get(), scan_times);
        if (complete < 0) return {};
        if (complete) return Ref::borrow(Py_None);

        if (!stake_us && !touch_table(module, casino, table, account)) return {};
        if (!rotamat(module, "bet_time_closed", casino, table)) return {};
    }
}

}  // namespace velmar
