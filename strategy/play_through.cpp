/*
 * Works out one play-through's stakes, tests and balance with the interpreter's number operations,
 * handing each failure up at once with its exception still set. A caller fills the amounts, by
 * start() or directly, then calls next_stake() before each spin, because the tests and pay_stake()
 * read the bet_amount it stores. After may_play() and pay_stake(), either collect_win() or lose()
 * sets the index that the next stake is computed from.
 */
#include "play_through.hpp"

namespace velmar::rules {

using namespace pyext;

namespace {

// (k × base_unit) × multiplier, in that order.
Ref scaled(PyObject* base_unit, int k, int multiplier) {
    Ref factor = long_from(k);
    if (!factor) return {};
    // The int is the left operand and the multiplier comes last; with floats another grouping
    // could round differently. For k 3, base unit 0.5 and multiplier 2 this gives 1.5, then 3.0.
    Ref times_k = Ref::steal(PyNumber_Multiply(factor.get(), base_unit));
    if (!times_k) return {};
    Ref step = long_from(multiplier);
    if (!step) return {};
    return Ref::steal(PyNumber_Multiply(times_k.get(), step.get()));
}

Ref minus(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Subtract(a, b)); }
Ref plus(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Add(a, b)); }

// `lhs op rhs` for a left side already formed (empty: it failed).
int compare_with(const Ref& lhs, int op, const Ref& rhs) {
    if (!lhs || !rhs) return -1;
    return holds(lhs.get(), op, rhs.get());
}

}  // namespace

Ref round_cents(PyObject* module, PyObject* value) {
    Ref places = long_from(2);
    if (!places) return {};
    return call_global(module, "round", value, places.get());
}

Ref winning_numbers_list() {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return {};
    for (int n : kWinningNumbers) {
        Ref number = long_from(n);
        if (!number || PyList_Append(list.get(), number.get()) < 0) return {};
    }
    return list;
}

bool PlayThrough::start(PyObject* initial, PyObject* limit, PyObject* target) {
    initial_balance = round_cents(module, initial);
    if (!initial_balance) return false;
    balance = initial_balance.copy();
    max_loss = round_cents(module, limit);
    if (!max_loss) return false;
    goal = round_cents(module, target);
    return bool(goal);
}

Ref PlayThrough::stake() const {
    // Needs `rules` set and index below its step count: neither is checked here, so after lose()
    // test progression_spent() first.
    Ref raw = scaled(base_unit, rules->positions, rules->progression[index]);
    if (!raw) return {};
    return round_cents(module, raw.get());
}

bool PlayThrough::next_stake() {
    bet_amount = stake();
    return bool(bet_amount);
}

int PlayThrough::within_loss_limit() const {
    Ref after = minus(balance.get(), bet_amount.get());
    if (!after) return -1;
    // Landing exactly on the limit is allowed: from 100 with max_loss 40, a balance of 70 can
    // stake 10 (60 >= 60) but not 11.
    return compare_with(after, Py_GE, minus(initial_balance.get(), max_loss.get()));
}

int PlayThrough::within_balance() const {
    Ref after = minus(balance.get(), bet_amount.get());
    if (!after) return -1;
    return compare_with(after, Py_GE, long_from(0));
}

int PlayThrough::short_of_goal() const {
    return compare_with(balance.copy(), Py_LT, plus(initial_balance.get(), goal.get()));
}

int PlayThrough::goal_reached() const {
    return compare_with(balance.copy(), Py_GE, plus(initial_balance.get(), goal.get()));
}

int PlayThrough::may_play() const {
    int go = within_loss_limit();
    // Both 0 and -1 skip the remaining tests, so nothing more runs once an exception is set.
    if (go > 0) go = within_balance();
    if (go > 0) go = short_of_goal();
    return go;
}

int PlayThrough::stake_refused() const {
    Ref after = minus(balance.get(), bet_amount.get());
    if (!after) return -1;
    int refused = compare_with(after, Py_LT, minus(initial_balance.get(), max_loss.get()));
    // Returns on 1 and on -1 alike; only a clear 0 leads on to the balance test.
    if (refused != 0) return refused;
    after = minus(balance.get(), bet_amount.get());
    if (!after) return -1;
    return compare_with(after, Py_LT, long_from(0));
}

bool PlayThrough::pay_stake() {
    // stake() has already rounded this amount, so the module's `round` runs on it a second time.
    Ref placed = round_cents(module, bet_amount.get());
    if (!placed) return false;
    Ref after = minus(balance.get(), placed.get());
    if (!after) return false;
    balance = round_cents(module, after.get());
    return bool(balance);
}

bool PlayThrough::collect_win() {
    // Paid at the step the stake was placed on.
    Ref payout = scaled(base_unit, rules->return_per_unit, rules->progression[index]);
    if (!payout) return false;
    Ref credited = plus(balance.get(), payout.get());
    if (!credited) return false;
    balance = round_cents(module, credited.get());
    // Reset only after the payout has been computed from the winning step.
    index = 0;
    return bool(balance);
}

}  // namespace velmar::rules
