// Bet placement: the round's stake laid on the option's positions with the
// host's chips, following the host's placement planner.
#include <cstddef>
#include <utility>

#include "session.hpp"

namespace velmar::live {

using namespace pyext;

namespace {

// a, b = value: the two items of an iterable of exactly two, with the
// interpreter's own errors for anything else.
bool unpack_pair(PyObject* value, Ref& first, Ref& second) {
    Ref it = Ref::steal(PyObject_GetIter(value));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(value)->tp_iter && !PySequence_Check(value))
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(value)->tp_name);
        return false;
    }
    Ref items[2];
    Py_ssize_t found = 0;
    for (; found < 2; ++found) {
        items[found] = Ref::steal(PyIter_Next(it.get()));
        if (!items[found]) break;
    }
    if (PyErr_Occurred()) return false;
    if (found < 2) {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", found, found == 1 ? "" : "s");
        return false;
    }
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (extra) {
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{2});
        return false;
    }
    if (PyErr_Occurred()) return false;
    first = std::move(items[0]);
    second = std::move(items[1]);
    return true;
}

// Runs `body` once per item of range(count).
template <class Body>
bool repeat(PyObject* module, PyObject* count, Body&& body) {
    Ref times = call_global(module, "range", count);
    if (!times) return false;
    Ref it = Ref::steal(PyObject_GetIter(times.get()));
    if (!it) return false;
    while (Ref once = Ref::steal(PyIter_Next(it.get())))
        if (!body()) return false;
    return !PyErr_Occurred();
}

class Placement {
public:
    explicit Placement(const LiveSession& s) : s_(s) {}

    bool run() const {
        Ref positions = long_from(s_.rules->positions);
        if (!positions) return false;
        Ref total = rules::round_cents(s_.module, s_.bet_amount.get());
        if (!total) return false;
        Ref plan = ask_planner(positions.get(), total.get());
        int old_way = plan ? equals_text(plan.get(), "Old way") : -1;
        if (old_way < 0) return false;
        if (old_way) return chip_by_chip(positions.get());
        // The first answer only told that a plan exists; the plan carried out
        // is the planner's second answer.
        plan = ask_planner(positions.get(), total.get());
        return plan && follow(plan.get());
    }

private:
    Ref ask_planner(PyObject* positions, PyObject* total) const {
        return rotamat(s_.module, "optimize_bet_placement", s_.casino(), s_.table(), s_.currency(), positions, total,
                       s_.version());
    }

    // Each position receives, value by value, the chips the finder gives for
    // one position's amount.
    bool chip_by_chip(PyObject* positions) const {
        Ref share = Ref::steal(PyNumber_TrueDivide(s_.bet_amount.get(), positions));
        if (!share) return false;
        Ref per_position = rules::round_cents(s_.module, share.get());
        if (!per_position) return false;
        Ref unit_counts_dict = rotamat(s_.module, "find_best_combination", s_.casino(), s_.table(), s_.currency(),
                                       per_position.get(), s_.version());
        if (!unit_counts_dict) return false;
        Ref items = call_attr(unit_counts_dict.get(), "items");
        if (!items) return false;
        Ref it = Ref::steal(PyObject_GetIter(items.get()));
        if (!it) return false;
        while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
            Ref chip, count;
            if (!unpack_pair(item.get(), chip, count) || !select_chip(chip.get())) return false;
            for (std::size_t p = 0; p < position_count(); ++p)
                if (!repeat(s_.module, count.get(), [&] { return lay_chip(p); })) return false;
        }
        return !PyErr_Occurred();
    }

    // The planner's steps in its order: a step's chips on every position,
    // then its presses of the double button.
    bool follow(PyObject* plan) const {
        Ref bets, doubles;
        if (!unpack_pair(plan, bets, doubles)) return false;
        Py_ssize_t steps = PyObject_Length(bets.get());
        if (steps < 0) return false;
        int stake_us = equals_text(s_.casino(), "Stake_us");
        if (stake_us < 0) return false;
        Ref zero = long_from(0);
        if (!zero) return false;
        for (Py_ssize_t i = 0; i < steps; ++i) {
            Ref step = long_from(i);
            if (!step) return false;
            Ref chip = Ref::steal(PyObject_GetItem(bets.get(), step.get()));
            if (!chip) return false;
            int lays = holds(chip.get(), Py_NE, zero.get());
            if (lays < 0) return false;
            if (lays) {
                if (!select_chip(chip.get())) return false;
                for (std::size_t p = 0; p < position_count(); ++p)
                    if (!lay_chip(p)) return false;
            }
            Ref presses = Ref::steal(PyObject_GetItem(doubles.get(), step.get()));
            if (!presses) return false;
            int doubling = holds(presses.get(), Py_NE, zero.get());
            if (doubling < 0) return false;
            if (doubling && !repeat(s_.module, presses.get(), [&] { return press_double(stake_us); })) return false;
        }
        return true;
    }

    bool select_chip(PyObject* chip) const {
        return bool(rotamat(s_.module, "click_at_base_unit", s_.casino(), s_.table(), s_.currency(), chip,
                            s_.balance.get(), s_.initial_balance.get(), s_.version()));
    }

    // One chip on the option's position `p`, then time for the table to take it.
    bool lay_chip(std::size_t p) const {
        Ref clicked;
        if (s_.rules == &rules::kOption1) {
            Ref nb = long_from(rules::kWinningNumbers[p]);
            if (!nb) return false;
            clicked = rotamat(s_.module, "click_on_number", s_.casino(), s_.table(), nb.get());
        } else {
            Ref nb1 = long_from(rules::kSplits[p][0]);
            Ref nb2 = long_from(rules::kSplits[p][1]);
            if (!nb1 || !nb2) return false;
            clicked = rotamat(s_.module, "click_on_cheval", s_.casino(), s_.table(), nb1.get(), nb2.get());
        }
        return clicked && pause(s_.module, float_from(0.05));
    }

    // Stake_us's double button needs a longer pause before it responds.
    bool press_double(int stake_us) const {
        return pause(s_.module, float_from(stake_us ? 0.5 : 0.2)) &&
               rotamat(s_.module, "click_at_double", s_.casino(), s_.table(), s_.initial_balance.get(), s_.version());
    }

    std::size_t position_count() const { return static_cast<std::size_t>(s_.rules->positions); }

    const LiveSession& s_;
};

}  // namespace

bool place_stake(const LiveSession& s) {
    if (!s.rules) return true;  // no positions for an unknown option
    return Placement(s).run();
}

}  // namespace velmar::live
