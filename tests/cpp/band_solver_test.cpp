// The band solver and the sweeps against a dense solve, on random sparse
// systems that are column diagonally dominant as the chain's groups are: the
// band wider below the diagonal or above it (the two working orders), narrow
// sides of 0 to 4, runs that go quiet at once or only far on, and entries far
// from the diagonal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/odds/band_solver.hpp"
#include "core/odds/sweeps.hpp"

namespace {

using velmar::odds::Band;
using velmar::odds::BandSolver;
using velmar::odds::Limits;
using velmar::odds::Refusal;
using velmar::odds::Sweeps;
using velmar::odds::Work;

// A system (D - W) y = b by columns, as the solvers view a group: node i is
// position i.
struct System {
    std::vector<double> d, b;
    std::vector<std::vector<std::pair<std::size_t, double>>> w;  // column i: (row, weight)

    std::size_t size() const { return d.size(); }
    double diagonal(std::size_t i) const { return d[i]; }
    template <class Take>
    void entries(std::size_t i, const Take& take) const {
        for (const auto& [row, weight] : w[i]) take(row, weight);
    }
    // The sweeps' view of the same.
    std::uint32_t member(std::size_t i) const { return static_cast<std::uint32_t>(i); }
    std::size_t transitions(std::size_t i) const { return w[i].size(); }
    template <class Take>
    void flow(std::size_t i, const Take& take) const {
        for (const auto& [row, weight] : w[i]) take(static_cast<std::uint32_t>(row), weight);
    }
};

struct Shape {
    std::size_t m;
    std::size_t lower, upper;  // how far entries may reach below and above the diagonal
    double dominance;          // each column's weights add up to at most this share of its diagonal
    std::size_t near;          // the solver's knob
};

std::string text(const Shape& s, unsigned seed) {
    std::ostringstream os;
    os << "m " << s.m << ", lower " << s.lower << ", upper " << s.upper << ", dominance " << s.dominance << ", near "
       << s.near << ", seed " << seed;
    return os.str();
}

// Up to four entries a column, at random places in the band, one of them at
// its edge where the column allows; b mostly 0, as where flow enters a group.
System random_system(const Shape& s, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    System sys;
    sys.d.resize(s.m);
    sys.b.resize(s.m);
    sys.w.resize(s.m);
    for (std::size_t i = 0; i < s.m; ++i) {
        sys.d[i] = 0.5 + 1.5 * unit(rng);
        sys.b[i] = unit(rng) < 0.3 ? unit(rng) : 0.0;
        const std::size_t first = i >= s.upper ? i - s.upper : 0, last = std::min(s.m - 1, i + s.lower);
        std::vector<std::size_t> rows;
        const std::size_t edge = unit(rng) < 0.5 ? first : last;
        if (edge != i) rows.push_back(edge);
        std::uniform_int_distribution<std::size_t> place(first, last);
        for (int k = static_cast<int>(4 * unit(rng)); k > 0; --k)
            if (const std::size_t row = place(rng); row != i) rows.push_back(row);
        double total = 0;
        std::vector<double> weights;
        for (std::size_t k = 0; k < rows.size(); ++k) total += weights.emplace_back(0.05 + unit(rng));
        const double scale = s.dominance * sys.d[i] * (0.8 + 0.2 * unit(rng)) / std::max(total, 1e-300);
        for (std::size_t k = 0; k < rows.size(); ++k) sys.w[i].emplace_back(rows[k], weights[k] * scale);
    }
    sys.b[0] += 1;  // never all zero
    return sys;
}

// Gaussian elimination with partial pivoting on the dense matrix.
std::vector<double> dense_solve(const System& sys) {
    const std::size_t m = sys.size();
    std::vector<std::vector<double>> a(m, std::vector<double>(m + 1, 0.0));
    for (std::size_t i = 0; i < m; ++i) {
        a[i][i] += sys.d[i];
        for (const auto& [row, weight] : sys.w[i]) a[row][i] -= weight;
        a[i][m] = sys.b[i];
    }
    for (std::size_t c = 0; c < m; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < m; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        for (std::size_t r = c + 1; r < m; ++r) {
            const double f = a[r][c] / a[c][c];
            for (std::size_t k = c; k <= m; ++k) a[r][k] -= f * a[c][k];
        }
    }
    std::vector<double> y(m);
    for (std::size_t r = m; r-- > 0;) {
        double v = a[r][m];
        for (std::size_t k = r + 1; k < m; ++k) v -= a[r][k] * y[k];
        y[r] = v / a[r][r];
    }
    return y;
}

void expect_same_solution(const std::vector<double>& expected, const std::vector<double>& actual, const char* how,
                          const std::string& what) {
    double largest = 0;
    for (double v : expected) largest = std::max(largest, std::fabs(v));
    ASSERT_GT(largest, 0.1) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_LE(std::fabs(expected[i] - actual[i]), 1e-12 * largest)
            << how << ", " << what << ", at " << i << ": expected " << expected[i] << ", got " << actual[i];
}

const Shape kShapes[] = {
    {200, 6, 1, 0.9, 24},    // the usual chain: wins lower the balance by little, raise it by more
    {200, 1, 6, 0.9, 24},    // the same reversed
    {150, 12, 0, 0.9, 24},   // no side above: every run ends at its own column
    {150, 0, 12, 0.9, 24},   // nor below
    {200, 40, 2, 0.95, 24},  // entries beyond far_from, runs that take long to go quiet
    {200, 3, 40, 0.95, 24}, {120, 20, 1, 0.3, 4},  // runs that go quiet at once: far entries take their sums ahead
    {120, 20, 1, 0.97, 4},                         // runs that do not: far entries wait in their rows' buckets
    {120, 2, 25, 0.97, 4},  {160, 30, 3, 0.9, 4},  // a wider narrow side: far_from grows with it
    {160, 4, 30, 0.6, 4},   {2, 1, 1, 0.9, 24},    // the smallest group
};

TEST(BandSolver, AgreesWithADenseSolve) {
    for (const Shape& shape : kShapes)
        for (unsigned seed = 1; seed <= 6; ++seed) {
            const System sys = random_system(shape, seed);
            const std::string what = text(shape, seed);
            BandSolver solver;
            solver.near = shape.near;
            const Band band = solver.band_of(sys);
            ASSERT_LE(band.lower, shape.lower) << what;
            ASSERT_LE(band.upper, shape.upper) << what;
            Limits limits;
            Work work(limits);
            std::vector<double> y(sys.size(), std::numeric_limits<double>::quiet_NaN());
            solver.solve(
                sys, band, [&](std::size_t i) { return sys.b[i]; }, [&](std::size_t i, double v) { y[i] = v; }, work);
            expect_same_solution(dense_solve(sys), y, "band solver", what);
        }
}

// With no run dropped as quiet, every run is carried as far as its column's
// entries reach (every far entry waits in its bucket): the same solution.
TEST(BandSolver, CarriesEveryRunWhenNothingIsNegligible) {
    const Shape shape{120, 20, 2, 0.9, 4};
    const System sys = random_system(shape, 7);
    BandSolver solver;
    solver.near = shape.near;
    solver.negligible = 0;
    Limits limits;
    Work work(limits);
    std::vector<double> y(sys.size());
    solver.solve(
        sys, solver.band_of(sys), [&](std::size_t i) { return sys.b[i]; }, [&](std::size_t i, double v) { y[i] = v; },
        work);
    expect_same_solution(dense_solve(sys), y, "band solver", text(shape, 7));
}

TEST(Sweeps, AgreeWithADenseSolve) {
    for (const Shape& shape : kShapes)
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const System sys = random_system(shape, seed);
            std::vector<double> arrived = sys.b, y(sys.size(), 0.0);
            Limits limits;
            Work work(limits);
            const Refusal r =
                Sweeps{}.run(sys, arrived.data(), y.data(), std::numeric_limits<double>::infinity(), work);
            ASSERT_EQ(r, Refusal::none) << text(shape, seed);
            expect_same_solution(dense_solve(sys), y, "sweeps", text(shape, seed));
            EXPECT_TRUE(std::all_of(arrived.begin(), arrived.end(), [](double a) { return a == 0; }));
        }
}

// Out of patience, or of rounds, the sweeps say so rather than answer.
TEST(Sweeps, GiveUpUnsettled) {
    const System sys = random_system({200, 1, 6, 0.97, 24}, 1);  // much flows back against the sweep
    Limits limits;
    Work work(limits);
    std::vector<double> arrived = sys.b, y(sys.size(), 0.0);
    EXPECT_EQ(Sweeps{}.run(sys, arrived.data(), y.data(), 100.0, work), Refusal::unsettled);
    Sweeps few;
    few.max_rounds = 3;
    arrived = sys.b;
    EXPECT_EQ(few.run(sys, arrived.data(), y.data(), std::numeric_limits<double>::infinity(), work),
              Refusal::unsettled);
}

}  // namespace
