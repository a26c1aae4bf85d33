// The sums of `count` members of a set of whole numbers (each member taken
// any number of times), exactly: the totals that `count` sessions can give.
//
// count·A is built by doubling, as a power is (2A = A + A, then A + 2A or
// 2A + 2A, ...), each step the set of sums X + Y of two sets. Such a sum
// fills in fast: once X holds a run of consecutive members [xa, xb] and Y
// one [ya, yb], X + Y holds all of [xa + ya, xb + yb], and what lies below
// xa + ya can only come from members of X and of Y below it (what lies
// above xb + yb, alike from the tops). So each step works out only those
// two edges, as the sums of two windows of bits: by shifting one window
// along the other where a window has few members, else by one transform
// of both, each sum's count read back (exact to far below a half: counts
// are whole numbers, and the transform's error is about 1e-16 × log2 of
// the length × the members), and the runs of consecutive members are
// found again in the result. Where a set has no long run the edges are
// the whole set, and the step is one sum of the whole. So where the set
// has few members and sums of them stay sparse long (a few final balances
// far apart), count·A is built one A at a time instead, each step the
// sum so far moved up by each member of A, a word of bits at a time,
// while that takes few enough words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "budget.hpp"

namespace velmar::odds {

// A set of whole numbers from 0 to top(), as bits, with its longest run of
// consecutive members.
class Places {
public:
    Places(std::size_t top, Work& work);

    std::size_t top() const { return top_; }
    bool has(std::size_t i) const { return (bits_[i / 64] >> (i % 64)) & 1; }
    void add(std::size_t i) { bits_[i / 64] |= std::uint64_t{1} << (i % 64); }
    void add_run(std::size_t first, std::size_t last);  // first .. last, both included
    // Adds x's members, each moved up by `by` (by + x.top() at most top()).
    void add_moved(const Places& x, std::size_t by);
    std::size_t members() const;

    // The longest run of consecutive members, found by find_run() (after
    // the last change): [run_first(), run_last()].
    void find_run();
    std::size_t run_first() const { return run_first_; }
    std::size_t run_last() const { return run_last_; }

    // Bytes of a set up to `top`.
    static double bytes(double top) { return (top / 64 + 1) * sizeof(std::uint64_t); }

private:
    std::size_t top_;
    Vec<std::uint64_t> bits_;
    std::size_t run_first_ = 0, run_last_ = 0;
};

// count·a: every sum of `count` members of `a` (count from 1 on).
Places sums(const Places& a, int count, Work& work);

// The fewest sums of `count` members that a set of `members` whole numbers
// from 0 to top (both in it, their greatest common divisor 1) can have: for
// 3 members and more, |hA| >= |(h-1)A| + min(top, h (members - 2) + 1) (V. F.
// Lev, 1996); for 2, {0, 1}: count + 1.
double fewest_sums(std::size_t members, std::size_t top, int count);

}  // namespace velmar::odds
