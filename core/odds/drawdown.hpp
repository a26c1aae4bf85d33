// How deep one session dips: the exact distribution of its lowest balance,
// the least of the starting balance and the balance after each settled
// round.
//
// Between two wins play is fixed, so a cycle from a cycle-start balance B
// (cycle.hpp) has a known low for each way it can go: a win at step k after
// losses at steps 0 .. k-1 settles B - S(k-1) (the stakes placed up to step
// k - 1, rounded as play rounds them) and then the balance won, so its low
// is the lesser of the two; an ending settles the balance it stops at. The
// session's lowest balance is the least of the start and its cycles' lows.
//
// So the chain of balances that gives odds() is taken with the running
// lowest balance M beside the cycle start: a state (B, M). M only falls,
// and only to a cycle's low, so the lows below the start, in descending
// order, are the levels the flow goes through, the start's first. At a
// level, y(B) is how often play starts a cycle at B with M the level's;
// what flows in comes from the levels above, each through a win whose low
// is this level, with the cycles started at its balance on every level
// above (their running total): nothing else needs keeping between levels.
// Within a level, wins whose low is at or above it stay there, and the flow
// is taken in ascending balance (once each where wins never lower a
// balance; again where they do, until what moves is below 1e-30 of the
// whole). A balance from which no cycle can go below the level any more
// (the deepest low anything reachable from it can reach, found once) takes
// what reaches it at once: the session's low is the level's. Where wins
// raise the balance that bounds a level's work to the balances within one
// progression's stakes above it.
//
// The chance of each level is what ends there; the list holds those of them
// above 0, ascending, scaled to add up to 1. Memory is counted and refused
// from an estimate before the work as for the other calls, and the poll
// stops it.
#pragma once

#include "odds.hpp"

namespace velmar::odds {

// Every lowest balance with its probability, ascending.
struct Drawdown {
    Refusal refusal = Refusal::none;
    std::size_t bytes_needed = 0;
    std::vector<std::pair<double, double>> points;
};

Drawdown drawdown(const Case& c, const Limits& limits = {});

}  // namespace velmar::odds
