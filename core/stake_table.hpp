// The amounts of one play-through, built once from its arguments, and the
// tests made before every spin, for every amount type the house computes
// with: the interpreter's own numbers (Amount), plain doubles (the exact
// odds) and whole cents (the native play-through's fast path).
//
// The tests follow the strategy's order, each with the interpreter's own
// operator and operands, stopping at the first that fails:
//   (balance - stake) >= (start - max_loss)   the loss limit
//   (balance - stake) >= 0                    the stake is not larger than the balance
//   balance < (start + goal)                  the goal is not yet reached
//   round(stake / 4, 2) <= max_bet            the table limit, when there is one
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "amount.hpp"
#include "progressions.hpp"

namespace velmar::native {

// The longest progression: enough room for either option.
inline constexpr std::size_t kMaxSteps = rules::kProgressionOption2.size();

template <class A>
struct StakeTable {
    A start;     // round(initial_balance, 2): the first balance
    A max_loss;  // round(max_loss, 2)
    A goal;      // round(goal, 2)
    A floor;     // start - max_loss: a stake may not take the balance below it
    A target;    // start + goal: the balance that reaches the goal
    std::size_t steps = 0;
    std::array<A, kMaxSteps> stake{};    // round((P × base_unit) × prog[k], 2)
    std::array<A, kMaxSteps> placed{};   // round(stake[k], 2): what a spin takes from the balance
    std::array<A, kMaxSteps> payout{};   // (Q × base_unit) × prog[k]: what a win at step k adds
    std::array<A, kMaxSteps> quarter{};  // round(stake[k] / 4, 2): compared with the table limit
    std::optional<A> max_bet;            // the table limit; none: no limit
};

// Plain doubles in the same shape as Amount's arithmetic (which never fails).
inline bool add(double a, double b, double* out) {
    *out = a + b;
    return true;
}
inline bool sub(double a, double b, double* out) {
    *out = a - b;
    return true;
}
inline bool mul(double a, double b, double* out) {
    *out = a * b;
    return true;
}
inline Order compare(double x, double y) {
    return x < y ? Order::less : x > y ? Order::greater : x == y ? Order::equal : Order::unordered;
}

// A whole number as the amount type holds it.
template <class A>
A whole(int i);
template <>
inline double whole<double>(int i) {
    return i;
}
template <>
inline Amount whole<Amount>(int i) {
    return Amount::of_int(i);
}

// stake / 4, the interpreter's true division: for an int stake within 64
// bits, dividing its nearest double by 4 is exact and so rounds as the
// division of the int does.
inline double quarter_of(double stake) { return stake / 4; }
inline Amount quarter_of(const Amount& stake) { return Amount::of_float(stake.to_float() / 4); }

// Fills `t` for `option`, in the interpreter's order of operations; false
// when some int amount would not fit in 64 bits.
template <class A>
bool make_stake_table(const rules::Option& option, const A& base_unit, const A& initial_balance, const A& goal,
                      const A& max_loss, const std::optional<A>& max_bet, StakeTable<A>& t) {
    t.start = round_cents(initial_balance);
    t.max_loss = round_cents(max_loss);
    t.goal = round_cents(goal);
    if (!sub(t.start, t.max_loss, &t.floor) || !add(t.start, t.goal, &t.target)) return false;
    A per_stake, per_payout;  // (P × base_unit) and (Q × base_unit), in that order
    if (!mul(whole<A>(option.positions), base_unit, &per_stake) ||
        !mul(whole<A>(option.return_per_unit), base_unit, &per_payout))
        return false;
    t.steps = option.steps;
    for (std::size_t k = 0; k < option.steps; ++k) {
        const A multiplier = whole<A>(option.progression[k]);
        A stake;
        if (!mul(per_stake, multiplier, &stake) || !mul(per_payout, multiplier, &t.payout[k])) return false;
        t.stake[k] = round_cents(stake);
        t.placed[k] = round_cents(t.stake[k]);
        t.quarter[k] = round_cents(quarter_of(t.stake[k]));
    }
    t.max_bet = max_bet;
    return true;
}

// What stopped a play-through before a spin, or that it goes on.
enum class Stop {
    go_on,
    loss_limit,    // the stake would take the balance below the loss limit
    over_balance,  // the stake is larger than the balance
    goal,          // the goal is reached
    table_limit,   // a quarter of the stake is above the table limit
    overflow,      // an int amount would leave 64 bits: undecided here
};

// What the tests below need of an amount type, here for the amounts of a
// StakeTable and in native_play.hpp for whole cents: whether (balance - stake[k])
// is at least the loss limit's floor and at least 0, and whether the
// balance is short of the target. Each answers yes, no or (overflow)
// undecided.
enum class Holds { no, yes, undecided };

template <class A>
Holds stake_leaves_at_least_floor(const StakeTable<A>& t, std::size_t k, const A& balance) {
    A after;
    if (!sub(balance, t.stake[k], &after)) return Holds::undecided;
    return at_least(compare(after, t.floor)) ? Holds::yes : Holds::no;
}

template <class A>
Holds stake_leaves_at_least_zero(const StakeTable<A>& t, std::size_t k, const A& balance) {
    A after;
    if (!sub(balance, t.stake[k], &after)) return Holds::undecided;
    return at_least(compare(after, whole<A>(0))) ? Holds::yes : Holds::no;
}

template <class A>
Holds short_of_target(const StakeTable<A>& t, const A& balance) {
    return below(compare(balance, t.target)) ? Holds::yes : Holds::no;
}

template <class A>
bool within_table_limit(const StakeTable<A>& t, std::size_t k) {
    if (!t.max_bet) return true;
    const Order o = compare(t.quarter[k], *t.max_bet);
    return o == Order::less || o == Order::equal;
}

// The tests before the spin at step k, in the strategy's order: the first
// that fails, or go_on. `Stakes` is a StakeTable or the whole-cents form.
template <class Stakes, class Balance>
Stop stop_before(const Stakes& t, std::size_t k, const Balance& balance) {
    const Holds floor = stake_leaves_at_least_floor(t, k, balance);
    if (floor != Holds::yes) return floor == Holds::no ? Stop::loss_limit : Stop::overflow;
    const Holds zero = stake_leaves_at_least_zero(t, k, balance);
    if (zero != Holds::yes) return zero == Holds::no ? Stop::over_balance : Stop::overflow;
    if (short_of_target(t, balance) != Holds::yes) return Stop::goal;
    return within_table_limit(t, k) ? Stop::go_on : Stop::table_limit;
}

// The simulator's verdict on a play-through that stopped before the spin at
// step k: the goal reached, else the stake refused (the loss limit or the
// balance), else neither (a NaN amount, or a stop by the table limit).
enum class Verdict { yes, no, none, overflow };

template <class A>
Verdict verdict_at(const StakeTable<A>& t, std::size_t k, const A& balance) {
    if (at_least(compare(balance, t.target))) return Verdict::yes;
    A after;
    if (!sub(balance, t.stake[k], &after)) return Verdict::overflow;
    if (below(compare(after, t.floor))) return Verdict::no;
    if (below(compare(after, whole<A>(0)))) return Verdict::no;
    return Verdict::none;
}

}  // namespace velmar::native
