// The lowest balance's distribution against play followed round by round
// (every balance, step and lowest balance so far, the chances carried
// forward until what is still playing is negligible), its refusals and its
// poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cents.hpp"
#include "core/odds/cycle.hpp"
#include "core/odds/drawdown.hpp"

namespace {

using velmar::odds::Case;
using velmar::odds::Limits;
using velmar::odds::Refusal;

// The lowest balance of play followed one round at a time.
std::map<double, double> round_by_round(const Case& c) {
    velmar::odds::Rules r;
    EXPECT_EQ(velmar::odds::check(c, &r), Refusal::none);
    std::map<std::tuple<double, std::size_t, double>, double> playing{{{r.start, 0, r.start}, 1.0}};
    std::map<double, double> lowest;
    while (!playing.empty()) {
        std::map<std::tuple<double, std::size_t, double>, double> next;
        for (const auto& [state, p] : playing) {
            const auto [balance, k, low] = state;
            if (k == r.steps || velmar::native::stop_before(r, k, balance) != velmar::native::Stop::go_on) {
                lowest[low] += p;
                continue;
            }
            const double lost = velmar::native::round_cents(balance - r.placed[k]);
            const double won = velmar::native::round_cents(lost + r.payout[k]);
            next[{won, 0, std::min(low, won)}] += p * velmar::odds::kWin;
            next[{lost, k + 1, std::min(low, lost)}] += p * velmar::odds::kLoss;
        }
        playing.clear();
        for (const auto& [state, p] : next)
            if (p > 1e-20) playing[state] = p;
    }
    return lowest;
}

TEST(Drawdown, AgreesWithPlayRoundByRound) {
    const Case cases[] = {
        {1, 100, 10, 100, 1, {}},           // whole cents
        {1, 100, 10, 100, 2, {}},           // the splits
        {0.2, 123.04, 43.37, 22.4, 1, {}},  // limits between the cents of doubles
        {1, 100, 20, 50, 1, 3.0},           // the table limit binds
        {0.5, 30, 10, 60, 1, {}},           // a loss limit beyond the balance
        {0.014, 7.2, 0.2, 7.2, 2, {}},      // wins at steps 15 and 16 lower the balance
    };
    for (const Case& c : cases) {
        const velmar::odds::Drawdown d = velmar::odds::drawdown(c);
        ASSERT_EQ(d.refusal, Refusal::none);
        const std::map<double, double> expected = round_by_round(c);
        double total = 0, scale = 0;
        for (const auto& [low, p] : expected) scale += p;
        for (std::size_t i = 0; i < d.points.size(); ++i) {
            const auto [low, p] = d.points[i];
            if (i > 0) {
                EXPECT_LT(d.points[i - 1].first, low);
            }
            const auto it = expected.find(low);
            // Round by round, paths below 1e-20 are let go: their lows can be missing.
            EXPECT_NEAR(p, it == expected.end() ? 0.0 : it->second / scale, 1e-12) << c.base_unit << " " << low;
            EXPECT_TRUE(it != expected.end() || p < 1e-15) << low;
            total += p;
        }
        for (const auto& [low, p] : expected)
            EXPECT_TRUE(std::any_of(d.points.begin(), d.points.end(), [&](const auto& q) { return q.first == low; }))
                << low;
        EXPECT_NEAR(total, 1.0, 1e-12);
        EXPECT_LE(d.points.back().first, velmar::native::round_cents(c.initial_balance));
    }
}

TEST(Drawdown, NoStakeNoDip) {
    const velmar::odds::Drawdown d = velmar::odds::drawdown({1, 100, 0, 100, 1, {}});
    ASSERT_EQ(d.points.size(), 1u);
    EXPECT_EQ(d.points[0], std::make_pair(100.0, 1.0));
}

TEST(Drawdown, RefusedFromTheEstimateAndStoppedByThePoll) {
    Limits small;
    small.max_bytes = std::size_t{1} << 20;
    const velmar::odds::Drawdown refused = velmar::odds::drawdown({0.01, 1000, 1000, 1000, 1, {}}, small);
    EXPECT_EQ(refused.refusal, Refusal::over_budget);
    EXPECT_GT(refused.bytes_needed, small.max_bytes);

    Limits stopping;
    int polls = 0;
    stopping.poll_interval = std::chrono::milliseconds(0);
    stopping.context = &polls;
    stopping.poll = [](void* context) { return ++*static_cast<int*>(context) == 3; };
    EXPECT_EQ(velmar::odds::drawdown({0.1, 1000, 1000, 1000, 1, {}}, stopping).refusal, Refusal::stopped);
    EXPECT_EQ(polls, 3);
}

// Where wins lower a balance, flow comes back round within a level: a case
// whose flow settles is answered, one whose flow would take long is given
// up (unsettled) after the visits the limits allow, and never hangs on the
// starts that lead back to one another (0.014 at 10, 5, 10: thousands of
// them in groups, once walked pass after pass).
TEST(Drawdown, FlowThatComesBackRoundSettlesOrIsGivenUp) {
    const Case settles{0.014, 7.2, 1, 7.2, 2, {}};
    EXPECT_EQ(velmar::odds::drawdown(settles).refusal, Refusal::none);
    Limits impatient;
    impatient.drawdown_revisits = 1000;
    EXPECT_EQ(velmar::odds::drawdown(settles, impatient).refusal, Refusal::unsettled);
    EXPECT_EQ(velmar::odds::drawdown({0.014, 10, 5, 10, 2, {}}).refusal, Refusal::unsettled);
}

}  // namespace
