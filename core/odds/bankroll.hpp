// How long one bankroll lasts: sessions played one after another, each
// sitting down with the case's starting balance taken from the bankroll
// and giving back its final balance, until the bankroll holds less than
// the starting balance (ruined), reaches the target (when there is one),
// or `count` sessions are played.
//
// Every session's result (final balance minus start) is a whole number of
// cents, and all of them are multiples of their greatest common divisor g;
// so the bankroll, from B0 (in whole cents), lies on B0 + g·m, and one
// session moves m by e, with the one session's chance of e (its
// distribution, from the same chain as odds(), the chances scaled to add
// up to 1 as sessions() scales them). The bankroll is a Markov chain over
// m, absorbing below the start's place and at or above the target's: each
// session, the chances of the places still in play (a window, from the
// lowest place with a chance to the highest) are convolved with the
// session's, what lands below the start is ruined (kept, by place) and
// what lands at or above the target has reached it (likewise); the rest
// is the next window. `count` steps give every figure: the chance ruined
// by each session, the sessions played (the chance still in play before
// each, added up), and the bankroll at the end (the ruined, the window,
// the reached: ascending).
//
// A step convolves directly (each chance a sum of products, so a place no
// sequence of sessions reaches has no chance) where that takes fewer sums
// than a transform (Limits::direct_sums caps it too); else by transforms
// (transform.hpp) of the window's two halves at once (the session's
// chances are real, so the halves, as the real and imaginary parts of one
// sequence, come back apart), the session's transform made once for each
// length. What comes back by transforms at or below their round-off (a
// few 1e-16 of the window's chance, times the transform's log2 length) is
// taken for 0: a place with a true chance that small is left out, and the
// window is cut to what remains.
//
// Memory: the estimate before the work counts the one session's chain,
// then the session's chances, the window at its widest (count sessions'
// spread, or the places between the start and the target) with the
// transforms of it, and the list of bankrolls at the most it can hold (the
// window and the places beyond either end), with the caller's objects;
// the list is taken by its true length before it is made.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "odds.hpp"

namespace velmar::odds {

struct Bankroll {
    Refusal refusal = Refusal::none;
    std::size_t bytes_needed = 0;
    double p_ruin = 0;    // the bankroll below the start when play stops
    double p_target = 0;  // at or above the target when play stops (0 without one)
    double expected_sessions = 0;
    double expected_final_bankroll = 0;
    double p5 = 0, p50 = 0, p95 = 0;                // the smallest bankrolls whose cumulative chance reaches them
    std::vector<double> p_ruin_by_session;          // k - 1: the chance of having run out by session k
    std::vector<std::pair<double, double>> points;  // every final bankroll with its chance, ascending
};

// Sessions of `c` from `bankroll` (rounded to cents as round(x, 2) does, as
// the target is), at most `count`.
Bankroll bankroll(const Case& c, double bankroll, int count, std::optional<double> target, const Limits& limits = {});

}  // namespace velmar::odds
