// Amounts as the interpreter computes them: every step is one of its own
// number operations, and rounding to cents is `round(value, 2)` as the
// module's namespace resolves it (the built-in unless a host replaced it).
// Shared by the offline tools and live play. An empty Ref means an exception
// is set; the helpers take an empty Ref in and give an empty Ref out, so that
// steps can be chained and checked once.
#pragma once

#include "../pyext/call.hpp"
#include "rules.hpp"

namespace velmar::amounts {

using pyext::Ref;

inline Ref round_cents(PyObject* module, PyObject* value) {
    Ref places = pyext::long_from(2);
    if (!value || !places) return {};
    return pyext::call_global(module, "round", value, places.get());
}
inline Ref round_cents(PyObject* module, const Ref& value) { return round_cents(module, value.get()); }

inline Ref minus(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Subtract(a, b)); }
inline Ref plus(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Add(a, b)); }

// (k × base_unit) × multiplier, in that order.
inline Ref scaled(PyObject* base_unit, int k, int multiplier) {
    Ref factor = pyext::long_from(k);
    if (!factor) return {};
    Ref times_k = Ref::steal(PyNumber_Multiply(factor.get(), base_unit));
    if (!times_k) return {};
    Ref step = pyext::long_from(multiplier);
    if (!step) return {};
    return Ref::steal(PyNumber_Multiply(times_k.get(), step.get()));
}

// Truth of an answer, as an `if` takes it; -1 with the exception set when the
// answer is missing (its computation failed) or has no truth value.
inline int truth(const Ref& answer) { return answer ? PyObject_IsTrue(answer.get()) : -1; }

// Truth of `lhs op rhs` for two freshly computed values.
inline int holds(const Ref& lhs, const Ref& rhs, int op) {
    if (!lhs || !rhs) return -1;
    return truth(Ref::steal(PyObject_RichCompare(lhs.get(), rhs.get(), op)));
}

// A new list of the strategy's eight numbers.
inline Ref winning_numbers_list() {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return {};
    for (int n : rules::kWinningNumbers) {
        Ref number = pyext::long_from(n);
        if (!number || PyList_Append(list.get(), number.get()) < 0) return {};
    }
    return list;
}

}  // namespace velmar::amounts
