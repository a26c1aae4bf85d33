// The strategy's money rules over the interpreter's own number objects, for
// live play and the offline tools alike: the stake and payout of a step, the
// tests made before a spin, a spin's effect on the balance and the
// progression, and how a stopped play-through ended.
//
// Every amount is one of the interpreter's number operations, and rounding
// to cents is `round(value, 2)` as the module's namespace resolves it, so any
// number type behaves as the interpreter makes it and a replaced `round` is
// seen. Each test forms its left side, checks it, then its right side, so no
// Python code runs while an error is pending. A test gives 1 or 0, or -1 with
// an exception set; an empty Ref means an exception is set.
#pragma once

#include <cstddef>

#include "core/progressions.hpp"
#include "pyext/call.hpp"

namespace velmar::rules {

using pyext::Ref;

// round(value, 2) through the module's namespace.
Ref round_cents(PyObject* module, PyObject* value);

// A new list of the strategy's eight numbers.
Ref winning_numbers_list();

// One play-through's state: the amounts it started from, the balance, the
// step of the progression and the stake of the next spin.
struct PlayThrough {
    PlayThrough(PyObject* module_, PyObject* base_unit_) : module(module_), base_unit(base_unit_) {}

    PyObject* module;  // borrowed: the caller holds both for the whole call
    PyObject* base_unit;
    const Option* rules = nullptr;        // null: an option that has no progression
    Ref initial_balance, max_loss, goal;  // rounded to cents
    Ref balance;
    std::size_t index = 0;
    Ref bet_amount;  // stake of the next spin; empty while `rules` is null

    // Rounds the starting amounts to cents: the initial balance (which the
    // balance takes), then the loss limit, then the goal.
    bool start(PyObject* initial_balance, PyObject* max_loss, PyObject* goal);

    // (P × base_unit) × prog[index], rounded to cents.
    Ref stake() const;
    // bet_amount = stake(), for the current step.
    bool next_stake();

    // (balance − bet_amount) ≥ (initial_balance − max_loss)
    int within_loss_limit() const;
    // (balance − bet_amount) ≥ 0: the stake is not larger than the balance.
    int within_balance() const;
    // balance < (initial_balance + goal)
    int short_of_goal() const;
    // balance ≥ (initial_balance + goal)
    int goal_reached() const;
    // The tests made before a spin, in order, up to the goal: the loss limit,
    // the balance, the goal. 1 when all hold.
    int may_play() const;
    // (balance − bet_amount) < (initial_balance − max_loss), or else
    // (balance − bet_amount) < 0: what stopped a play-through that did not
    // reach its goal.
    int stake_refused() const;

    // balance = round(balance − round(bet_amount, 2), 2)
    bool pay_stake();
    // A win at the current step: balance = round(balance + (Q × base_unit) ×
    // prog[index], 2); the progression starts again.
    bool collect_win();
    // A loss: the progression moves one step on.
    void lose() { ++index; }
    // A loss at the last step leaves no step to play.
    bool progression_spent() const { return rules && index >= rules->steps; }
};

}  // namespace velmar::rules
