// The state of one live session, shared by the session's phases
// (session.cpp), the placement of a stake (placement.cpp) and the stop rules
// and settlement of a round (settlement.cpp).
#pragma once

#include "../exports.hpp"
#include "../play_through.hpp"
#include "host_calls.hpp"

namespace velmar::live {

// The arguments of one session as the host passed them, borrowed for the
// whole call.
struct SessionArgs {
    PyObject* casino;
    PyObject* table;
    PyObject* currency;
    PyObject* base_unit;
    PyObject* initial_balance;
    PyObject* goal;
    PyObject* max_loss;
    PyObject* number;
    PyObject* to_addr;
    PyObject* version;
    PyObject* liveStats;
};

// A play-through at the host's table: the money rules' state plus what the
// session keeps of the table, the graph and the scan.
struct LiveSession : rules::PlayThrough {
    LiveSession(PyObject* module_, const SessionArgs& given_) : PlayThrough(module_, given_.base_unit), given(given_) {}

    const SessionArgs given;

    PyObject* casino() const { return given.casino; }
    PyObject* table() const { return given.table; }
    PyObject* currency() const { return given.currency; }
    PyObject* version() const { return given.version; }

    Ref option;  // the bet option as given
    Ref scan_times;
    Ref start_time;
    Ref winning_numbers;  // list of the eight numbers, also the scan's watched set
    long long spin = 1;
    Ref spins, balances;   // the graph's points, one list each for the whole session
    bool scan = true;      // scan the table before the next placement
    bool settled = false;  // a round has been settled: `just_start` is now 0
    bool live_stats = false;
    Ref live_graph;

    // `just_start` as the scan receives it: True until the first settlement,
    // the integer 0 after it.
    Ref just_start() const { return settled ? pyext::long_from(0) : Ref::borrow(Py_True); }
};

// Lays the round's stake on the table.
bool place_stake(const LiveSession& s);

// Whether another round is played: 1 yes, 0 no, -1 with an exception set.
int keep_playing(const LiveSession& s);

// Settles a round whose stake is on the table.
bool settle(LiveSession& s);

// "Won", "Lost", "Tied" or "Table Limit", once the rounds are over.
Ref outcome(const LiveSession& s);

}  // namespace velmar::live
