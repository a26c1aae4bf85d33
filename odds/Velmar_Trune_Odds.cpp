// Velmar_Trune_Odds: the exact odds of a play-through. The module frame (load
// rules, one exported function), the conversion of its arguments to doubles,
// and the result dict. The odds themselves come from core/exact_odds.
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "../pyext/call.hpp"
#include "../pyext/error_state.hpp"
#include "../pyext/export.hpp"
#include "../pyext/load_rules.hpp"
#include "../pyext/module_setup.hpp"
#include "core/exact_odds.hpp"
#include "core/native_play.hpp"

namespace {

using pyext::Ref;
using velmar::odds::Refusal;

constexpr const char* kModuleName = "Velmar_Trune_Odds";

pyext::LoadRules load_rules(kModuleName);

constexpr const char* kNotFinite = "odds() needs finite amounts";
constexpr const char* kBadOption = "option must be 1 or 2";

// The interpreter's float(x) of an int or a float. An int a double cannot hold
// exactly would be a different amount, so it is refused like an infinity.
bool amount(PyObject* value, const char* name, double* out) {
    if (PyFloat_Check(value)) {
        *out = PyFloat_AS_DOUBLE(value);
    } else if (PyLong_Check(value)) {
        *out = PyLong_AsDouble(value);
        if (*out == -1.0 && PyErr_Occurred()) {
            if (!pyext::discard_error_of(PyExc_OverflowError)) return false;
            PyErr_SetString(PyExc_ValueError, kNotFinite);
            return false;
        }
        if (std::fabs(*out) >= 9007199254740992.0) {  // from 2**53 on, not every int is a double
            Ref back = Ref::steal(PyLong_FromDouble(*out));
            if (!back) return false;
            const int same = PyObject_RichCompareBool(value, back.get(), Py_EQ);
            if (same < 0) return false;
            if (!same) {
                PyErr_SetString(PyExc_ValueError, "odds() needs amounts that a float holds exactly");
                return false;
            }
        }
    } else {
        PyErr_Format(PyExc_TypeError, "odds() argument '%s' must be an int or a float, not '%.200s'", name,
                     Py_TYPE(value)->tp_name);
        return false;
    }
    if (!std::isfinite(*out)) {
        PyErr_SetString(PyExc_ValueError, kNotFinite);
        return false;
    }
    return true;
}

// 1 or 2, as an int (not a bool, not a float).
bool bet_option(PyObject* value, int* out) {
    if (value == nullptr) {
        *out = 1;
        return true;
    }
    if (PyLong_Check(value) && !PyBool_Check(value)) {
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(value, &overflow);
        if (v == -1 && PyErr_Occurred()) return false;
        if (!overflow && (v == 1 || v == 2)) {
            *out = static_cast<int>(v);
            return true;
        }
    }
    PyErr_SetString(PyExc_ValueError, kBadOption);
    return false;
}

void raise_refusal(Refusal why) {
    switch (why) {
        case Refusal::not_finite: PyErr_SetString(PyExc_ValueError, kNotFinite); return;
        case Refusal::bad_option: PyErr_SetString(PyExc_ValueError, kBadOption); return;
        case Refusal::overflow:
            PyErr_SetString(PyExc_ValueError, "odds() amounts too large: a stake or balance would overflow");
            return;
        case Refusal::too_many_balances:
            PyErr_Format(PyExc_ValueError, "this case needs more than %zu distinct balances",
                         velmar::odds::kMaxBalances);
            return;
        case Refusal::group_too_large:
            PyErr_SetString(PyExc_ValueError,
                            "odds() cannot solve this case: too many balances lead back to one another");
            return;
        case Refusal::none: return;
    }
}

Ref result_dict(const velmar::odds::Endings& e) {
    const struct {
        const char* key;
        double value;
    } items[] = {
        {"p_goal", e.p_goal},
        {"p_loss_limit", e.p_loss_limit},
        {"p_progression_end", e.p_progression_end},
        {"p_table_limit", e.p_table_limit},
        {"expected_final_balance", e.expected_final_balance},
        {"expected_spins", e.expected_spins},
    };
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    for (const auto& item : items) {
        Ref value = Ref::steal(PyFloat_FromDouble(item.value));
        if (!value || PyDict_SetItemString(dict.get(), item.key, value.get()) < 0) return {};
    }
    return dict;
}

Ref odds(PyObject*, PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
         PyObject* option, PyObject* max_bet) {
    velmar::odds::Case c;
    if (!amount(base_unit, "base_unit", &c.base_unit) ||
        !amount(initial_balance, "initial_balance", &c.initial_balance) || !amount(goal, "goal", &c.goal) ||
        !amount(max_loss, "max_loss", &c.max_loss) || !bet_option(option, &c.option))
        return {};
    if (max_bet != nullptr && max_bet != Py_None) {
        double limit;
        if (!amount(max_bet, "max_bet", &limit)) return {};
        c.max_bet = limit;
    }

    // The work touches no interpreter object, so other threads run meanwhile.
    // Nothing owned is alive here: a thread unwound at interpreter exit
    // releases no reference.
    velmar::odds::Answer answer;
    bool out_of_memory = false;
    Py_BEGIN_ALLOW_THREADS try { answer = velmar::odds::exact_odds(c); } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    Py_END_ALLOW_THREADS

        if (out_of_memory) {
        PyErr_NoMemory();
        return {};
    }
    if (answer.refusal != Refusal::none) {
        raise_refusal(answer.refusal);
        return {};
    }
    return result_dict(answer.endings);
}

// One play-through replayed over the given draws by the native play-through's
// own code: the simulator's verdict, where play stopped and why, and the
// balance after each round.
Ref play_through(PyObject*, PyObject* draws, PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                 PyObject* max_loss, PyObject* option, PyObject* max_bet) {
    std::vector<int> results;
    Ref iterator = Ref::steal(PyObject_GetIter(draws));
    if (!iterator) return {};
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PyLong_Check(item.get()) || PyBool_Check(item.get())) {
            PyErr_Format(PyExc_TypeError, "play_through() draws must be ints, not '%.200s'",
                         Py_TYPE(item.get())->tp_name);
            return {};
        }
        int overflow = 0;
        const long n = PyLong_AsLongAndOverflow(item.get(), &overflow);
        if (n == -1 && PyErr_Occurred()) return {};
        if (overflow || n < 0 || n > 36) {
            PyErr_SetString(PyExc_ValueError, "play_through() draws must be from 0 to 36");
            return {};
        }
        results.push_back(static_cast<int>(n));
    }
    if (PyErr_Occurred()) return {};

    double amounts[4];
    int chosen;
    if (!amount(base_unit, "base_unit", &amounts[0]) || !amount(initial_balance, "initial_balance", &amounts[1]) ||
        !amount(goal, "goal", &amounts[2]) || !amount(max_loss, "max_loss", &amounts[3]) ||
        !bet_option(option, &chosen))
        return {};
    std::optional<velmar::native::Amount> limit;
    if (max_bet != nullptr && max_bet != Py_None) {
        double value;
        if (!amount(max_bet, "max_bet", &value)) return {};
        limit = velmar::native::Amount::of_float(value);
    }
    using velmar::native::Amount;
    velmar::native::PlayRules rules;
    velmar::native::make_play_rules(Amount::of_float(amounts[0]), Amount::of_float(amounts[1]),
                                    Amount::of_float(amounts[2]), Amount::of_float(amounts[3]), rules,
                                    chosen == 1 ? velmar::rules::kOption1 : velmar::rules::kOption2, limit);
    const velmar::native::Replay r = velmar::native::replay(rules, results);

    using Ending = velmar::native::Replay::Ending;
    const char* why = nullptr;
    switch (r.ending) {
        case Ending::goal: why = "goal reached"; break;
        case Ending::loss_limit: why = "loss limit"; break;
        case Ending::over_balance: why = "stake larger than the balance"; break;
        case Ending::progression_end: why = "progression ran out"; break;
        case Ending::table_limit: why = "table limit"; break;
        case Ending::draws_ran_out: why = "draws ran out"; break;
        case Ending::overflow: break;
    }
    if (!why) {  // float amounts never leave the range of a double's arithmetic
        PyErr_SetString(PyExc_ValueError, "play_through() amounts too large");
        return {};
    }
    Ref answer = r.verdict == velmar::native::Outcome::yes  ? pyext::str_from("yes")
                 : r.verdict == velmar::native::Outcome::no ? pyext::str_from("no")
                                                            : Ref::borrow(Py_None);
    if (!answer) return {};
    Ref balances = Ref::steal(PyList_New(0));
    if (!balances) return {};
    for (const Amount& b : r.balances) {
        Ref value = pyext::float_from(b.to_float());
        if (!value || PyList_Append(balances.get(), value.get()) < 0) return {};
    }
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    auto put = [&dict](const char* key, Ref value) {
        return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
    };
    if (!put("answer", std::move(answer)) || !put("final_balance", pyext::float_from(r.at.balance.to_float())) ||
        !put("rounds", pyext::long_from(static_cast<long long>(r.balances.size()))) ||
        !put("draws_used", pyext::long_from(static_cast<long long>(r.draws_used))) ||
        !put("balances", std::move(balances)) || !put("stop_reason", pyext::str_from(why)))
        return {};
    return dict;
}

constexpr auto kOdds = pyext::describe<&odds>(
    "odds", {"base_unit", "initial_balance", "goal", "max_loss", "option", "max_bet"}, pyext::Binding::table,
    /*required=*/4);

constexpr auto kPlayThrough = pyext::describe<&play_through>(
    "play_through", {"draws", "base_unit", "initial_balance", "goal", "max_loss", "option", "max_bet"},
    pyext::Binding::table, /*required=*/5);

auto exported_functions = pyext::method_table<kModuleName, kOdds, kPlayThrough>();

int run_exec(PyObject* module) { return pyext::bind_functions(module, exported_functions); }

using Module = pyext::SingleLoadModule<load_rules, kModuleName, run_exec>;

}  // namespace

PyMODINIT_FUNC PyInit_Velmar_Trune_Odds(void) { return Module::init(); }
