// The total of many independent sessions: the one session's distribution
// convolved with itself `count` times.
//
// Each session's result (final balance minus start) is a whole number of
// cents, so the totals lie on the grid count × lowest + step × k, where
// step is the greatest common divisor of the results' distances from the
// lowest. On that grid a session's results are a set A of places 0 .. L
// (0 and L in it), and the totals of `count` sessions are the sums of
// `count` places of A: the set count·A, worked out exactly (support.hpp)
// before anything else, so that its size, the length of the list returned,
// is known and counted before the transforms. Then the chances: the one
// session's distribution as a vector on the grid, its count-th power under
// convolution by one transform (radix-2, of the power of two that holds
// count × L + 1 places: transform.hpp), each point raised to the count-th
// power by squaring, and one transform back. Every total of count·A is
// listed, and none other, with its chance as it comes back (below 0, the
// transform's round-off, as 0), scaled so that they add up to 1; the
// quantiles are the smallest totals whose cumulative chance reaches them.
// One session needs no transform: its totals are its results.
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
