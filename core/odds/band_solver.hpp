// A band solver for a sparse, column diagonally dominant system A y = b
// without pivoting: Gaussian elimination row after row in a working order,
// each entry below the diagonal taken out through the run of its column,
// the runs of recent columns carried forward together.
//
// The system is given as a view of its columns (a "group"), in positions
// 0 .. m-1:
//     g.size()              m
//     g.diagonal(i)         d_i, the diagonal of column i
//     g.entries(i, take)    take(j, w) for each off-diagonal entry of column i
//                           (j != i, the same j may come twice): A[j][i] -= w
// so A = D - W, and A is column diagonally dominant: sum_j |w_ji| < d_i for
// every column i. Then every multiplier of the elimination is at most 1 and
// no pivoting is needed. The right-hand side is read through rhs(i), and the
// solution handed back through put(i, y_i).
//
// The working order is the positions' own, or reversed when that puts the
// narrow side of the band above the diagonal: only that side of U is kept
// (`narrow` columns a row), and the wide side below is eliminated.
//
// Eliminating row r takes out each of its entries below the diagonal, at
// column c, by the rows c, c + 1, ..., r - 1 of U in turn: the entry's
// multiplier at c fills the row's next `narrow` columns, those multipliers
// fill the next, and so on up to the diagonal. The elimination is linear in
// the row, so that chain depends only on c (and the rows of U it passes),
// not on the row it is taken out of: it is the run of column c, worked out
// once from a 1 at column c, and each entry of column c is w times it. A
// run is carried forward one column as each row of U is done, all the runs
// of recent columns together (one short loop over them, with no dependence
// from one run to the next); what it has taken out of the right-hand side
// so far is its sum, and its `narrow` values ahead of the last row done are
// its window. An entry of column c in row r takes w times run c's sum, and
// w times its window into the row's own columns r .. r + narrow - 1. A run
// whose window is all below `negligible` has gone quiet and is carried no
// further (only its sum is kept); a run is carried at most `wide` columns,
// the farthest an entry of its column lies below the diagonal.
//
// The entries wait in buckets for their rows, those `far_from` or more
// below the diagonal only if their run is still carried when the first of
// them is due; otherwise their run's sum is final by then, and each adds w
// times it to its row's right-hand side ahead of time.
//
// Storage, for an example of m = 8 in working order, wide = 3 (below the
// diagonal), narrow = 1 (above), span = wide + narrow + 1 = 5:
//
//          c0  c1  c2  c3  c4  c5  c6  c7
//     r0 [ d   x                          ]    x: an entry of W
//     r1 [ x   d   x                      ]
//     r2 [     x   d   x                  ]
//     r3 [ x       x   d   x              ]
//     r4 [             x   d   x          ]
//     r5 [         x           d   x      ]
//     r6 [                 x   x   d   x  ]
//     r7 [                 x           d  ]
//
//   u        U row after row, narrow + 1 places each: 1 / its diagonal, then
//            columns r + 1 .. r + narrow (0 past the last column)
//              [ 1/u00 u01 | 1/u11 u12 | ... | 1/u66 u67 | 1/u77 0 ]
//   b        one place per row: the right-hand side as eliminated, then,
//            after the substitution back, the solution
//   x        the row being eliminated, columns r .. r + narrow
//   buckets  the (column, weight) entries waiting for row r: those near the
//            diagonal, spread from the columns up to r + narrow, in a ring
//            of far_from + narrow places (each ring a power of two of places
//            at least, row r's at r modulo its size); the far ones whose run
//            is still carried in a ring of span places
//   far      far_from + narrow places, column c's at c modulo that: its
//            (row, weight) entries far_from or more below the diagonal,
//            until the first of them is due
//   ahead    span places, row r's at r modulo that: what quiet runs add to
//            its right-hand side
//   sums     span places, column c's at c modulo that: the sum of run c
//   window   narrow arrays of span places, column c's at c modulo that: run
//            c's values at the columns after the last row done (for r5
//            done, with narrow = 1, run c3's value at c6)
//
// The knobs are the fields of BandSolver; band_of() reads a group's shape
// and work() and bytes() estimate the elimination before it starts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "budget.hpp"

namespace velmar::odds {

// The band of a group, in positions, and its entries off the diagonal.
struct Band {
    std::size_t size = 0;     // m
    std::size_t lower = 0;    // how far below the diagonal an entry reaches (row j > column i)
    std::size_t upper = 0;    // and above it
    std::size_t entries = 0;  // off the diagonal

    std::size_t narrow() const { return std::min(lower, upper); }
    std::size_t wide() const { return std::max(lower, upper); }
    std::size_t span() const { return wide() + narrow() + 1; }
};

struct BandSolver {
    // A run whose window is all below this, relative to the 1 it starts
    // from, is dropped: it would change a figure by less than this,
    // relative to the figure. 0 carries every run as far as its column's
    // entries reach.
    double negligible = 1e-18;
    // Columns a run is carried, as a rule, before it goes quiet: the
    // estimate of work() (no effect on the solution).
    double run = 48;
    // Sets far_from: `near`, or `near` × (narrow - 1) when the narrow side
    // is wider than 2 (each multiplier then fills more columns, so a run
    // takes more columns to go quiet).
    std::size_t near = 24;

    // An entry: in a row's bucket, its column; among a column's far
    // entries, its row.
    struct Entry {
        std::uint32_t index;
        double weight;
    };

    template <class Group>
    Band band_of(const Group& g) const {
        Band band;
        band.size = g.size();
        for (std::size_t i = 0; i < band.size; ++i)
            g.entries(i, [&](std::size_t j, double) {
                ++band.entries;
                if (j > i) band.lower = std::max(band.lower, j - i);  // row j, column i
                if (j < i) band.upper = std::max(band.upper, i - j);
            });
        return band;
    }

    // Multiply-adds of the elimination: each row carries the live runs one
    // column on, and takes each of its entries from a run.
    double work(const Band& band) const {
        const double m = static_cast<double>(band.size), narrow = static_cast<double>(band.narrow());
        const double live = std::min(static_cast<double>(band.wide() + 1), run);
        return m * live * (narrow + 2) + static_cast<double>(band.entries) * (narrow + 1);
    }

    // Bytes of the elimination: U's narrow rows and the right-hand side, the
    // runs' sums and windows and what rows take ahead, and the entries of
    // the rows ahead (all of them, with a column's, twice over for the
    // buckets' growth).
    double bytes(const Band& band) const {
        const std::size_t m = band.size;
        const double ahead = static_cast<double>(band.entries) / static_cast<double>(std::max<std::size_t>(m, 1)) *
                             static_cast<double>(band.span() + 1);
        const double per_row = static_cast<double>(band.narrow() + 2) * sizeof(double);
        const double per_run = static_cast<double>(band.narrow() + 3) * sizeof(double) + 3 * sizeof(Vec<Entry>);
        return static_cast<double>(m) * per_row + 2 * static_cast<double>(band.span()) * per_run +
               2 * ahead * sizeof(Entry);
    }

    template <class Group, class Rhs, class Put>
    void solve(const Group& g, const Band& band, const Rhs& rhs_of, const Put& put, Work& work) const;
};

template <class Group, class Rhs, class Put>
void BandSolver::solve(const Group& g, const Band& band, const Rhs& rhs_of, const Put& put, Work& work) const {
    const std::size_t m = band.size;
    const bool reversed = band.upper > band.lower;
    const std::size_t narrow = band.narrow(), wide = band.wide(), span = band.span();
    // Working row r is position at(r), and position p working row at(p).
    const auto at = [&](std::size_t r) { return reversed ? m - 1 - r : r; };
    const std::size_t far_from = narrow <= 2 ? near : near * (narrow - 1);
    // The rings, each a power of two of places: `span` of them at least for
    // the rows and runs of the band, far_from + narrow for rows r .. r +
    // far_from + narrow - 1, whose near entries wait, and columns r -
    // far_from + 1 .. r + narrow, whose far entries wait.
    const auto power_of_two = [](std::size_t n) {
        std::size_t p = 1;
        while (p < n) p <<= 1;
        return p;
    };
    const std::size_t places = power_of_two(span), ring = power_of_two(far_from + narrow);
    const std::size_t mask = places - 1, ring_mask = ring - 1;
    const auto bucket_ring = [&](std::size_t size) {
        return Vec<Vec<Entry>>(size, Vec<Entry>(Counted<Entry>(&work)), Counted<Vec<Entry>>(&work));
    };
    Vec<Vec<Entry>> near_buckets = bucket_ring(ring), far_buckets = bucket_ring(places),
                    far_entries = bucket_ring(ring);
    Vec<double> ahead(places, 0.0, Counted<double>(&work));
    std::size_t spread = 0;  // columns whose entries wait in the buckets, or as far entries
    const auto spread_to = [&](std::size_t last) {
        for (; spread <= last && spread < m; ++spread) {
            const auto column = static_cast<std::uint32_t>(spread);
            g.entries(at(spread), [&](std::size_t j, double w) {
                const std::size_t row = at(j);
                if (row < spread + far_from)
                    near_buckets[row & ring_mask].push_back({column, w});
                else
                    far_entries[spread & ring_mask].push_back({static_cast<std::uint32_t>(row), w});
            });
        }
    };
    Vec<double> x(narrow + 1, 0.0, Counted<double>(&work));
    Vec<double> sums(places, 0.0, Counted<double>(&work)), multipliers(places, 0.0, Counted<double>(&work));
    Vec<double> window(narrow * places, 0.0, Counted<double>(&work));  // place t of run c at t * places + (c & mask)
    Vec<double> u(m * (narrow + 1), 0.0, Counted<double>(&work));
    Vec<double> b(m, 0.0, Counted<double>(&work));
    std::size_t oldest = 0;  // the runs of columns oldest .. r - 1 are carried through row r
    // Carries the runs at places first .. last - 1 of the ring (one stretch
    // of it) through row r, whose U row is u_r and eliminated right-hand
    // side rhs: each run's multiplier there is its value at column r.
    const auto carry = [&](std::size_t first, std::size_t last, const double* u_r, double rhs) {
        double* f = multipliers.data();
        for (std::size_t s = first; s < last; ++s) f[s] = window[s] * u_r[0];
        for (std::size_t s = first; s < last; ++s) sums[s] += f[s] * rhs;
        for (std::size_t t = 0; t + 1 < narrow; ++t) {
            double* to = window.data() + t * places;
            const double* from = to + places;
            for (std::size_t s = first; s < last; ++s) to[s] = from[s] - f[s] * u_r[t + 1];
        }
        double* to = window.data() + (narrow - 1) * places;
        for (std::size_t s = first; s < last; ++s) to[s] = -f[s] * u_r[narrow];
    };
    const auto quiet = [&](std::size_t s) {
        for (std::size_t t = 0; t < narrow; ++t)
            if (std::fabs(window[t * places + s]) > negligible) return false;
        return true;
    };
    for (std::size_t r = 0; r < m; ++r) {
        work.tick();
        spread_to(r + narrow);
        std::fill(x.begin(), x.end(), 0.0);
        x[0] = g.diagonal(at(r));
        double rhs = rhs_of(at(r)) + ahead[r & mask];
        ahead[r & mask] = 0;
        for (Vec<Entry>* bucket : {&near_buckets[r & ring_mask], &far_buckets[r & mask]}) {
            for (const Entry& entry : *bucket) {
                const std::size_t c = entry.index;
                if (c > r) {  // above the diagonal: the row's own part of U
                    x[c - r] -= entry.weight;
                    continue;
                }
                const std::size_t s = c & mask;
                rhs += entry.weight * sums[s];
                if (c < oldest) continue;  // a quiet run: its window is gone
                for (std::size_t t = 0; t < narrow; ++t) x[t] -= entry.weight * window[t * places + s];
            }
            bucket->clear();
        }
        double* u_r = u.data() + r * (narrow + 1);
        u_r[0] = 1 / x[0];
        for (std::size_t t = 1; t <= narrow; ++t) u_r[t] = r + t < m ? x[t] : 0.0;
        b[r] = rhs;
        const std::size_t newest = r & mask, first = oldest & mask;
        if (narrow && oldest < r) {  // with no side above, every run is over at its own column
            if (first < newest) {
                carry(first, newest, u_r, rhs);
            } else {
                carry(first, places, u_r, rhs);
                carry(0, newest, u_r, rhs);
            }
        }
        // Run r, from a 1 at column r: its multiplier there is 1 / the diagonal.
        sums[newest] = u_r[0] * rhs;
        for (std::size_t t = 0; t < narrow; ++t) window[t * places + newest] = -u_r[0] * u_r[t + 1];
        // Runs no entry will read again, or gone quiet, from the oldest on.
        while (oldest <= r && (oldest + wide <= r || quiet(oldest & mask))) ++oldest;
        // The far entries of the column whose first is due next: ahead, or
        // into their buckets while the run is still carried.
        if (r + 1 >= far_from) {
            const std::size_t c = r + 1 - far_from;
            const double sum = sums[c & mask];
            for (const Entry& entry : far_entries[c & ring_mask]) {
                if (c < oldest)
                    ahead[entry.index & mask] += entry.weight * sum;
                else
                    far_buckets[entry.index & mask].push_back({static_cast<std::uint32_t>(c), entry.weight});
            }
            far_entries[c & ring_mask].clear();
        }
    }
    for (std::size_t r = m; r-- > 0;) {
        double v = b[r];
        for (std::size_t t = 1; t <= narrow && r + t < m; ++t) v -= u[r * (narrow + 1) + t] * b[r + t];
        b[r] = v * u[r * (narrow + 1)];
        put(at(r), b[r]);
    }
}

}  // namespace velmar::odds
