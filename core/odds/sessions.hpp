// The total of many independent sessions: the one session's distribution
// convolved with itself `count` times.
//
// Each session's result (final balance minus start) is a whole number of
// cents, so the totals lie on the grid count × lowest + step × k, where
// step is the greatest common divisor of the results' distances from the
// lowest. On that grid a session's results are a set A of places 0 .. L
// (0 and L in it), and the totals of `count` sessions are the sums of
// `count` places of A, the set count·A.
//
// Where that takes few enough sums of products (Limits::direct_sums), the
// one session's distribution is convolved in count - 1 times, directly:
// each chance a sum of products of chances, so every total of count·A
// comes with its chance and no other total with any. Else count·A is
// worked out exactly first (support.hpp), its size the most the list can
// hold, counted before the transforms; then the chances: the one session's
// distribution as a vector on the grid, one transform (radix-2, of the
// power of two that holds count × L + 1 places: transform.hpp), each point
// raised to the count-th power by squaring, and one transform back. What
// comes back at a place outside count·A is the transform's round-off, and
// left out; a total of count·A is listed with its chance where that comes
// back above 0 (a chance below the round-off, about 1e-16 of the whole,
// can come back at 0 or below). Either way the chances are scaled to add up
// to 1, and the quantiles are the smallest totals whose cumulative chance
// reaches them. One session needs neither: its totals are its results.
#pragma once

#include <utility>
#include <vector>

#include "budget.hpp"
#include "odds.hpp"

namespace velmar::odds {

// The total of `count` sessions, each with the final balances `one`
// (ascending, with their probabilities) from `start`.
Sessions convolve(const std::vector<std::pair<double, double>>& one, double start, int count, Work& work);

// Bytes of the transforms, at the most, for a list of `places` totals (in
// a transform of the power of two that holds them).
double transform_bytes(double places);

}  // namespace velmar::odds
