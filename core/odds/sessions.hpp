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
// worked out exactly first (support.hpp): the list holds a total of it at
// the most, and about half of them at the least (below), so a case whose
// half cannot fit is refused before the transforms. Then the chances: the
// one session's distribution on the grid, raised to the count-th power
// under convolution by transforms of half its length (a real sequence: its
// even and odd places as one complex one), each point of the transform
// raised to the count-th power by squaring, and back (transform.hpp). What
// comes back at a place outside count·A is the transforms' round-off, and
// left out; a total of count·A is listed with its chance where that comes
// back above 0 (a chance below the round-off, about 1e-16 of the whole,
// comes back as round-off, above 0 or below alike). Either way the list is
// judged by its true length before it is made, the chances are scaled to
// add up to 1, and the quantiles are the smallest totals whose cumulative
// chance reaches them. One session needs neither: its totals are its
// results.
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
