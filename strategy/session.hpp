// The state of one live session, shared by the session's phases
// (session.cpp), the placement of a stake (placement.cpp) and the stop rules
// and settlement of a round (settlement.cpp).
#pragma once

#include <cstddef>

#include "exports.hpp"
#include "amounts.hpp"
#include "host_calls.hpp"
#include "rules.hpp"

namespace velmar::live {

using amounts::holds;
using amounts::minus;
using amounts::plus;
using amounts::round_cents;
using amounts::scaled;

// ---- the session ----

struct Session {
    Session(PyObject* module_, PyObject* const* args_) : module(module_), args(args_) {}

    PyObject* module;
    PyObject* const* args;  // the bound arguments, borrowed for the whole call

    PyObject* casino() const { return args[strategy_arg::casino]; }
    PyObject* table() const { return args[strategy_arg::table]; }
    PyObject* currency() const { return args[strategy_arg::currency]; }
    PyObject* base_unit() const { return args[strategy_arg::base_unit]; }
    PyObject* version() const { return args[strategy_arg::version]; }

    Ref option;                            // the bet option as given
    const rules::Option* rules = nullptr;  // null: the option is neither of the two
    Ref scan_times;
    Ref start_time;
    Ref winning_numbers;  // list of the eight numbers, also the scan's watched set
    Ref initial_balance, goal, max_loss;  // rounded to cents
    Ref balance;
    Ref bet_amount;  // stake of the next round; empty when `rules` is null
    std::size_t index = 0;
    long long spin = 1;
    Ref spins, balances;  // the graph's points, one list each for the whole session
    bool scan = true;     // scan the table before the next placement
    bool settled = false;  // a round has been settled: `just_start` is now 0
    bool live_stats = false;
    Ref live_graph;

    // The progression has no step left after a loss at its last step.
    bool progression_spent() const { return rules && index >= rules->steps; }

    // `just_start` as the scan receives it: True until the first settlement,
    // the integer 0 after it.
    Ref just_start() const { return settled ? pyext::long_from(0) : Ref::borrow(Py_True); }

    // Stake of the round at the current step: (P × base_unit) × prog[index],
    // rounded to cents.
    Ref stake() const {
        return round_cents(module, scaled(base_unit(), rules->positions, rules->progression[index]));
    }
};

// Lays the round's stake on the table.
bool place_stake(const Session& s);

// Whether another round is played: 1 yes, 0 no, -1 with an exception set.
int keep_playing(const Session& s);

// Settles a round whose stake is on the table.
bool settle(Session& s);

// "Won", "Lost", "Tied" or "Table Limit", once the rounds are over.
Ref outcome(const Session& s);

}  // namespace velmar::live
