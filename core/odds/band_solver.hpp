// A band solver for a sparse, column diagonally dominant system A y = b
// without pivoting: Gaussian elimination row after row in a working order,
// following each entry's fill only while it still matters.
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
// narrow side of the band above the diagonal: then only that side of U is
// kept (`narrow` columns a row), and the wide side below is eliminated entry
// by entry. Eliminating row r fills it in from each entry onwards, column
// after column, the multiplier shrinking by about the weight of the entries
// above the diagonal: a run is followed until `narrow` multipliers in a row
// are below `negligible`, so a row costs its entries times a short run, not
// the width of the band. The elimination is linear in the row, so an entry
// `far_from` or more columns below the diagonal takes its column's run,
// worked out once from a 1 in that column as soon as the rows it passes are
// done, as one product added to its row's right-hand side ahead of time. The
// nearer entries (and a column whose run is longer) are spread into buckets
// of the rows they reach and followed in the row.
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
//   x        the row being eliminated, columns r - wide .. r + narrow, at
//            x[column + wide - r]; zero but while a row is worked:
//              row r5: [ c2 c3 c4 | c5 | c6 ]
//   buckets  span places, row r's at r % span: the (column, weight) entries
//            that reach row r, spread from the columns up to r + narrow
//   ahead    span places, row r's at r % span: what the far runs add to its
//            right-hand side
//   z        one far run, columns c .. c + far_from + narrow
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
    // Multipliers below this are left out of the elimination: each changes
    // a figure by less than this, relative to the figure. 0 follows every
    // run to its row.
    double negligible = 1e-18;
    // Columns a run is followed from each entry, as a rule: the estimate of
    // work() (no effect on the solution).
    double run = 16;
    // Sets far_from: `near`, or `near` × (narrow - 1) when the narrow side
    // is wider than 2 (each multiplier then fills more columns, so a run
    // takes more columns to go quiet). Entries closer than far_from to the
    // diagonal are followed in their row; a farther one takes its column's
    // run ahead of time if that goes quiet within far_from columns, and is
    // followed in its row otherwise.
    std::size_t near = 24;

    struct Entry {
        std::uint32_t column;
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

    // Multiply-adds of the elimination: each row's entries, each followed
    // for a short run of columns (`run` at most, in the usual case), against
    // the narrow side.
    double work(const Band& band) const {
        const std::size_t m = band.size;
        const double entries = static_cast<double>(band.entries) / static_cast<double>(std::max<std::size_t>(m, 1)) + 1;
        const double columns = std::min(static_cast<double>(band.wide() + 1), entries * run);
        return static_cast<double>(m) * columns * static_cast<double>(band.narrow() + 1);
    }

    // Bytes of the elimination: U's narrow rows and the right-hand side, a
    // row's columns, what the rows ahead take, and their near entries (twice
    // over, for the buckets' growth).
    double bytes(const Band& band) const {
        const std::size_t m = band.size;
        const double ahead = static_cast<double>(band.entries) / static_cast<double>(std::max<std::size_t>(m, 1)) *
                             static_cast<double>(band.span());
        const double per_row = (band.narrow() + 2) * sizeof(double);
        return static_cast<double>(m) * per_row +
               static_cast<double>(band.span()) * (2 * sizeof(double) + sizeof(Vec<Entry>)) + 2 * ahead * sizeof(Entry);
    }

    template <class Group, class Rhs, class Put>
    void solve(const Group& g, const Band& band, const Rhs& rhs_of, const Put& put, Work& work) const;
};

template <class Group, class Rhs, class Put>
void BandSolver::solve(const Group& g, const Band& band, const Rhs& rhs_of, const Put& put, Work& work) const {
    const std::size_t m = band.size;
    const bool reversed = band.upper > band.lower;
    const std::size_t narrow = band.narrow(), wide = band.wide(), span = band.span();
    const std::size_t quiet_run = std::max<std::size_t>(narrow, 1);
    const std::size_t far_from = narrow <= 2 ? near : near * (narrow - 1);
    // Working row r is position at(r), and position p working row at(p).
    const auto at = [&](std::size_t r) { return reversed ? m - 1 - r : r; };
    Vec<Vec<Entry>> buckets(span, Vec<Entry>(Counted<Entry>(&work)), Counted<Vec<Entry>>(&work));
    Vec<double> ahead(span, 0.0, Counted<double>(&work));
    // Each entry of working column c, to its working row.
    const auto each_entry = [&](std::size_t c, const auto& take) {
        g.entries(at(c), [&](std::size_t j, double w) { take(at(j), w); });
    };
    std::size_t spread = 0;  // columns whose near entries are in the buckets
    const auto spread_to = [&](std::size_t last) {
        for (; spread <= last && spread < m; ++spread)
            each_entry(spread, [&](std::size_t row, double w) {
                if (row < spread + far_from) buckets[row % span].push_back({static_cast<std::uint32_t>(spread), w});
            });
    };
    Vec<double> x(span, 0.0, Counted<double>(&work)), z(far_from + narrow + 1, 0.0, Counted<double>(&work));
    Vec<double> u(m * (narrow + 1), 0.0, Counted<double>(&work));
    Vec<double> b(m, 0.0, Counted<double>(&work));
    // A run from column c, followed in `cell` up to column `to` at the
    // most: rhs takes its multipliers times b, and it ends where it went
    // quiet (true) or at `to` (false).
    const auto follow = [&](const auto& cell, std::size_t& c, std::size_t to, double& rhs) {
        for (std::size_t quiet = 0; c < to; ++c) {
            if (quiet == quiet_run) return true;
            const double f = cell(c) * u[c * (narrow + 1)];
            cell(c) = 0;
            if (!(std::fabs(f) > negligible)) {
                ++quiet;
                continue;
            }
            quiet = 0;
            for (std::size_t t = 1; t <= narrow && c + t < m; ++t) cell(c + t) -= f * u[c * (narrow + 1) + t];
            rhs -= f * b[c];
        }
        return false;
    };
    // Column `column`'s far entries, once rows up to `column` + far_from - 1 are done.
    const auto take_far = [&](std::size_t column) {
        const auto cell = [&](std::size_t c) -> double& { return z[c - column]; };
        std::size_t c = column;
        double sum = 0;
        cell(c) = 1;
        const bool quiet = follow(cell, c, column + far_from, sum);
        for (std::size_t t = 0; !quiet && t <= narrow; ++t) cell(c + t) = 0;
        each_entry(column, [&](std::size_t row, double w) {
            if (row < column + far_from) return;
            if (quiet)
                ahead[row % span] -= w * sum;
            else
                buckets[row % span].push_back({static_cast<std::uint32_t>(column), w});
        });
    };
    Vec<std::uint32_t> near_columns{Counted<std::uint32_t>(&work)};
    for (std::size_t r = 0; r < m; ++r) {
        work.tick();
        spread_to(r + narrow);
        Vec<Entry>& bucket = buckets[r % span];
        const auto row = [&](std::size_t column) -> double& { return x[column + wide - r]; };
        double rhs = rhs_of(at(r)) + ahead[r % span];
        ahead[r % span] = 0;
        near_columns.clear();
        for (const Entry& entry : bucket) {
            row(entry.column) -= entry.weight;
            if (entry.column < r) near_columns.push_back(entry.column);
        }
        std::sort(near_columns.begin(), near_columns.end());
        row(r) += g.diagonal(at(r));
        std::size_t c = 0;
        for (const std::uint32_t column : near_columns) {
            if (column < c) continue;  // within the run before
            c = column;
            follow(row, c, r, rhs);
        }
        u[r * (narrow + 1)] = 1 / row(r);
        for (std::size_t t = 1; t <= narrow && r + t < m; ++t) u[r * (narrow + 1) + t] = row(r + t);
        for (std::size_t t = 0; t <= narrow; ++t) row(r + t) = 0;
        b[r] = rhs;
        bucket.clear();
        if (r + 1 >= far_from) take_far(r + 1 - far_from);
    }
    for (std::size_t r = m; r-- > 0;) {
        double v = b[r];
        for (std::size_t t = 1; t <= narrow && r + t < m; ++t) v -= u[r * (narrow + 1) + t] * b[r + t];
        b[r] = v * u[r * (narrow + 1)];
        put(at(r), b[r]);
    }
}

}  // namespace velmar::odds
