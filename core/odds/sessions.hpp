// The total of many independent sessions: the one session's distribution
// convolved with itself `count` times.
//
// Each session's result (final balance minus start) is a whole number of
// cents, so the totals lie on the lattice count × lowest + step × k, where
// step is the greatest common divisor of the results' distances from the
// lowest. On that lattice the one session's distribution is a vector; its
// count-th power under convolution is one transform (radix-2, of the power
// of two that holds count × its span), each point raised to the count-th
// power by squaring, and one transform back. The chances that come back
// below 0 (round-off) are dropped and the rest scaled to add up to 1; the
// quantiles are the smallest totals whose cumulative chance reaches them.
#pragma once

#include <utility>
#include <vector>

#include "budget.hpp"
#include "odds.hpp"

namespace velmar::odds {

// The total of `count` sessions, each with the final balances `one`
// (ascending, with their probabilities) from `start`.
Sessions convolve(const std::vector<std::pair<double, double>>& one, double start, int count, Work& work);

}  // namespace velmar::odds
