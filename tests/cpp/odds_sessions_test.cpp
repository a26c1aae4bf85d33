// The totals of many sessions: the sums of sets by their edges against every
// choice of members (and against the fewest sums there can be), the
// transforms against direct convolution, and the transform's poll.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/odds/budget.hpp"
#include "core/odds/odds.hpp"
#include "core/odds/support.hpp"
#include "core/odds/transform.hpp"
#include "odds_case.hpp"

namespace {

using velmar::odds::Case;
using velmar::odds::Limits;
using velmar::odds::Places;
using velmar::odds::Refusal;
using velmar::odds::Sessions;
using velmar::odds::Work;

// count·a by adding a's members one sum at a time.
std::vector<bool> every_sum(const std::vector<std::size_t>& a, std::size_t top, int count) {
    std::vector<bool> sums(1, true);  // the sum of no members: 0
    for (int n = 0; n < count; ++n) {
        std::vector<bool> next(sums.size() + top, false);
        for (std::size_t s = 0; s < sums.size(); ++s)
            if (sums[s])
                for (std::size_t m : a) next[s + m] = true;
        sums.swap(next);
    }
    return sums;
}

// Sets with 0 and their top in them: sparse (no long run of members, so
// the edges are the whole set, summed by shifting), dense (long runs, and
// edges of more members than are shifted, summed by transforms), and runs
// broken here and there.
TEST(Support, SumsAreEverySumOfMembers) {
    const struct {
        std::size_t top;
        double density;
        int count;
    } shapes[] = {{60, 0.05, 7},   {300, 0.02, 5}, {2000, 0.9, 3}, {3000, 0.5, 2},
                  {1500, 0.97, 9}, {800, 0.3, 16}, {5, 0.5, 1000}, {1, 1.0, 4}};
    for (const auto& shape : shapes)
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::mt19937 rng(seed);
            std::bernoulli_distribution member(shape.density);
            std::vector<std::size_t> a{0};
            for (std::size_t i = 1; i < shape.top; ++i)
                if (member(rng)) a.push_back(i);
            a.push_back(shape.top);
            Limits limits;
            Work work(limits);
            Places places(shape.top, work);
            for (std::size_t m : a) places.add(m);
            places.find_run();
            const Places sums = velmar::odds::sums(places, shape.count, work);
            const std::vector<bool> expected = every_sum(a, shape.top, shape.count);
            ASSERT_EQ(sums.top() + 1, expected.size());
            // No fewer than the least the refusals count on (members whose
            // greatest common divisor is 1).
            std::size_t divisor = 0;
            for (std::size_t m : a) divisor = std::gcd(divisor, m);
            if (divisor == 1) {
                EXPECT_GE(static_cast<double>(sums.members()),
                          velmar::odds::fewest_sums(a.size(), shape.top, shape.count));
            }
            for (std::size_t t = 0; t < expected.size(); ++t)
                ASSERT_EQ(sums.has(t), expected[t]) << "top " << shape.top << ", density " << shape.density
                                                    << ", count " << shape.count << ", seed " << seed << ", at " << t;
        }
}

// By transforms, the totals are those of the direct convolution (none that
// sessions cannot give) less, at the most, some whose chance is below the
// transforms' round-off, and the chances and figures are the same.
TEST(Sessions, TransformsAgreeWithDirectConvolution) {
    const struct {
        Case c;
        int count;
    } cases[] = {{make(1, 100, 10, 100), 30},
                 {make(0.2, 123.04, 43.37, 22.4), 4},
                 {make(0.5, 60, 3, 60, 2, 3.0), 7},
                 {make(1.214, 100, 20, 100, 2), 2},  // chances down to 1e-19
                 {make(0.01, 10, 2, 10), 12}};
    for (const auto& t : cases) {
        std::ostringstream what;
        what << "base unit " << t.c.base_unit << ", count " << t.count;
        Limits direct, transforms;
        direct.direct_sums = std::numeric_limits<double>::infinity();
        transforms.direct_sums = 0;
        const Sessions a = velmar::odds::sessions(t.c, t.count, direct);
        const Sessions b = velmar::odds::sessions(t.c, t.count, transforms);
        ASSERT_EQ(a.refusal, Refusal::none) << what.str();
        ASSERT_EQ(b.refusal, Refusal::none) << what.str();
        std::map<double, double> exact(a.points.begin(), a.points.end());
        for (const auto& [total, p] : b.points) {
            ASSERT_EQ(exact.count(total), 1u) << what.str() << ": a total sessions cannot give, " << total;
            EXPECT_NEAR(p, exact[total], 1e-13) << what.str() << ", at " << total;
            exact.erase(total);
        }
        for (const auto& [total, p] : exact) EXPECT_LT(p, 1e-15) << what.str() << ": left out, " << total;
        EXPECT_NEAR(a.p_behind, b.p_behind, 1e-12) << what.str();
        EXPECT_EQ(a.expected_result, b.expected_result) << what.str();
        EXPECT_EQ(a.p5, b.p5) << what.str();
        EXPECT_EQ(a.p50, b.p50) << what.str();
        EXPECT_EQ(a.p95, b.p95) << what.str();
    }
}

// The count sessions_that_fit() names is the most sessions() answers within
// the same budget, alone and beside another call's holdings in a pool, by
// the direct convolution and by transforms.
TEST(Sessions, TheCountThatFitsIsTheMostAnswered) {
    const Case c = make(0.01, 500, 50, 500, 1, 500.0);
    velmar::odds::Pool pool;
    for (const std::size_t mb : {3, 6, 12}) {
        for (const bool shared : {false, true}) {
            for (const double direct_sums : {0.0, 2e7}) {
                std::ostringstream what;
                what << mb << " MB, " << (shared ? "beside another call's megabyte" : "alone") << ", direct sums "
                     << direct_sums;
                Limits limits;
                limits.max_bytes = mb << 20;
                limits.direct_sums = direct_sums;
                if (shared) {
                    limits.pool = &pool;
                    ASSERT_TRUE(pool.take(std::size_t{1} << 20, limits.max_bytes));
                }
                const int fit = velmar::odds::sessions_that_fit(c, 1000, limits).count;
                ASSERT_GT(fit, 0) << what.str();
                ASSERT_LT(fit, 1000) << what.str();
                EXPECT_EQ(velmar::odds::sessions(c, fit, limits).refusal, Refusal::none) << what.str();
                EXPECT_EQ(velmar::odds::sessions(c, fit + 1, limits).refusal, Refusal::over_budget) << what.str();
                if (shared) pool.give(std::size_t{1} << 20);
            }
        }
    }
    EXPECT_EQ(velmar::odds::sessions_that_fit(make(1, 100, 10, 100), 30).count, 30);
}

// A long transform asks the poll every million butterflies or so, and
// stops when it says so.
TEST(Transform, AsksThePollAsItGoes) {
    struct Count {
        int polls = 0, stop_at = 0;
    } count;
    Limits limits;
    limits.poll_interval = std::chrono::milliseconds(0);
    limits.context = &count;
    limits.poll = [](void* context) {
        auto* c = static_cast<Count*>(context);
        return ++c->polls == c->stop_at;
    };
    Work work(limits);
    const std::size_t n = std::size_t{1} << 20;  // 10 million butterflies a way
    velmar::odds::Transform transform(n, work);
    velmar::odds::Vec<std::complex<double>> a(n, 1.0, velmar::odds::Counted<std::complex<double>>(&work));
    const int before = count.polls;
    transform.forward_reversed(a);
    EXPECT_GE(count.polls - before, 8);
    count.stop_at = count.polls + 2;
    EXPECT_THROW(transform.inverse_from_reversed(a), velmar::odds::Stopped);
}

}  // namespace
