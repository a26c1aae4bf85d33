// How long one bankroll lasts: the walk, directly and by transforms, against
// sessions played out one at a time over the one session's distribution
// (a map of bankrolls to chances); the edges; the estimate's refusal and
// the poll.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/odds/bankroll.hpp"
#include "core/odds/odds.hpp"
#include "odds_case.hpp"

namespace {

using velmar::odds::Bankroll;
using velmar::odds::Case;
using velmar::odds::Limits;
using velmar::odds::Refusal;

long long cents(double x) { return std::llround(x * 100); }

// The sessions played out one at a time, every bankroll (in cents) kept
// with its chance.
struct Played {
    std::map<long long, double> finals;
    std::vector<double> ruined_by;
    double sessions = 0;
};

Played play_out(const Case& c, double bankroll, int count, std::optional<double> target) {
    const auto one = velmar::odds::distribution(c);
    EXPECT_EQ(one.refusal, Refusal::none);
    const long long start = cents(c.initial_balance);
    const auto stops = [&](long long b) { return b < start || (target && b >= cents(*target)); };
    std::map<long long, double> playing{{cents(bankroll), 1.0}};
    Played out;
    double ruined = 0;
    for (int k = 0; k < count; ++k) {
        std::map<long long, double> next;
        for (const auto& [b, p] : playing) {
            if (stops(b)) {
                out.finals[b] += p;
                continue;
            }
            out.sessions += p;
            for (const auto& [balance, q] : one.points) {
                const long long to = b - start + cents(balance);
                (stops(to) ? out.finals : next)[to] += p * q;
                if (to < start) ruined += p * q;
            }
        }
        playing.swap(next);
        out.ruined_by.push_back(ruined);
    }
    for (const auto& [b, p] : playing) out.finals[b] += p;
    return out;
}

std::string text(const Case& c, double bankroll, int count, std::optional<double> target) {
    std::ostringstream os;
    os << "(" << c.base_unit << ", " << c.initial_balance << ", " << c.goal << ", " << c.max_loss << ", option "
       << c.option;
    if (c.max_bet) os << ", max_bet " << *c.max_bet;
    os << "), bankroll " << bankroll << ", count " << count;
    if (target) os << ", target " << *target;
    return os.str();
}

void expect_played(const Bankroll& b, const Played& played, std::optional<double> target, double start,
                   const std::string& what, double tolerance) {
    ASSERT_EQ(b.refusal, Refusal::none) << what;
    double p_ruin = 0, p_target = 0, mean = 0;
    std::map<long long, double> finals;
    for (const auto& [value, p] : b.points) finals[cents(value)] = p;
    for (const auto& [at, p] : played.finals) {
        if (at < cents(start)) p_ruin += p;
        if (target && at >= cents(*target)) p_target += p;
        mean += p * static_cast<double>(at) / 100;
        if (p > 1e-13) {
            EXPECT_TRUE(finals.count(at)) << what << ": no bankroll " << at;
        }
        EXPECT_NEAR(finals.count(at) ? finals[at] : 0.0, p, tolerance) << what << ", bankroll " << at;
    }
    for (const auto& [at, p] : finals) EXPECT_TRUE(played.finals.count(at)) << what << ": unreachable " << at;
    EXPECT_NEAR(b.p_ruin, p_ruin, tolerance) << what;
    EXPECT_NEAR(b.p_target, p_target, tolerance) << what;
    EXPECT_NEAR(b.expected_sessions, played.sessions, tolerance * 100) << what;
    EXPECT_NEAR(b.expected_final_bankroll, mean, tolerance * std::fabs(mean) * 100) << what;
    ASSERT_EQ(b.p_ruin_by_session.size(), played.ruined_by.size()) << what;
    for (std::size_t k = 0; k < played.ruined_by.size(); ++k)
        EXPECT_NEAR(b.p_ruin_by_session[k], played.ruined_by[k], tolerance) << what << ", session " << k + 1;
}

// Both options, sub-cent and whole-cent units, wins that can lower the
// balance, a binding table limit, a loss limit above the balance, a
// target; each step directly and by transforms.
TEST(Bankroll, AgreesWithSessionsPlayedOut) {
    const struct {
        Case c;
        double bankroll;
        int count;
        std::optional<double> target;
    } cases[] = {
        {make(1, 100, 10, 100), 300, 12, std::nullopt},
        {make(1, 100, 10, 100), 250, 20, 400.0},
        {make(0.2, 123.04, 43.37, 22.4), 400, 9, 600.0},
        {make(0.014, 20, 5, 20, 2), 60, 6, std::nullopt},       // wins that can lower the balance
        {make(0.5, 60, 3, 60, 2, 3.0), 200, 15, std::nullopt},  // a binding table limit
        {make(0.25, 50, 20, 80), 120, 10, 200.0},               // a loss limit above the balance
        {make(0.013, 15, 4, 10), 40, 8, 55.5},                  // sub-cent results
    };
    for (const auto& t : cases) {
        const std::string what = text(t.c, t.bankroll, t.count, t.target);
        const Played played = play_out(t.c, t.bankroll, t.count, t.target);
        expect_played(velmar::odds::bankroll(t.c, t.bankroll, t.count, t.target), played, t.target, t.c.initial_balance,
                      what + ", directly", 1e-12);
        Limits transforms;
        transforms.direct_sums = 0;
        expect_played(velmar::odds::bankroll(t.c, t.bankroll, t.count, t.target, transforms), played, t.target,
                      t.c.initial_balance, what + ", by transforms", 1e-12);
    }
}

// A bankroll below the start, or at the target, plays no session.
TEST(Bankroll, PlaysNoSessionFromBelowTheStartOrAtTheTarget) {
    const Case c = make(1, 100, 10, 100);
    const Bankroll below = velmar::odds::bankroll(c, 99.99, 5, 200.0);
    ASSERT_EQ(below.refusal, Refusal::none);
    EXPECT_EQ(below.p_ruin, 1.0);
    EXPECT_EQ(below.p_target, 0.0);
    EXPECT_EQ(below.expected_sessions, 0.0);
    EXPECT_EQ(below.p_ruin_by_session, std::vector<double>(5, 1.0));
    ASSERT_EQ(below.points.size(), 1u);
    EXPECT_EQ(below.points[0].first, 99.99);

    const Bankroll at = velmar::odds::bankroll(c, 200, 5, 200.0);
    ASSERT_EQ(at.refusal, Refusal::none);
    EXPECT_EQ(at.p_ruin, 0.0);
    EXPECT_EQ(at.p_target, 1.0);
    EXPECT_EQ(at.expected_sessions, 0.0);
    EXPECT_EQ(at.expected_final_bankroll, 200.0);
    EXPECT_EQ(at.p_ruin_by_session, std::vector<double>(5, 0.0));
}

// One session from a bankroll of one balance is ruined exactly when that
// session ends behind.
TEST(Bankroll, OneSessionIsRuinedWhenItEndsBehind) {
    for (const Case& c : {make(1, 100, 10, 100), make(0.014, 20, 5, 20, 2), make(0.2, 123.04, 43.37, 22.4)}) {
        const Bankroll b = velmar::odds::bankroll(c, c.initial_balance, 1, std::nullopt);
        const auto s = velmar::odds::sessions(c, 1);
        ASSERT_EQ(b.refusal, Refusal::none);
        EXPECT_EQ(b.p_ruin, s.p_behind);
        EXPECT_EQ(b.p_ruin_by_session, std::vector<double>{s.p_behind});
        EXPECT_EQ(b.expected_sessions, 1.0);
    }
}

// A case whose walk cannot fit is refused by the estimate, before the
// work, with the bytes it would need; the poll stops the walk.
TEST(Bankroll, RefusedByTheEstimateAndStoppedByThePoll) {
    Limits small;
    small.max_bytes = std::size_t{4} << 20;
    const Bankroll refused = velmar::odds::bankroll(make(0.01, 1000, 100, 1000), 5000, 1000, std::nullopt, small);
    EXPECT_EQ(refused.refusal, Refusal::over_budget);
    EXPECT_GT(refused.bytes_needed, small.max_bytes);

    int polls = 0;
    Limits stop;
    stop.poll_interval = std::chrono::milliseconds(0);
    stop.context = &polls;
    stop.poll = [](void* context) { return ++*static_cast<int*>(context) > 3; };
    const Bankroll stopped = velmar::odds::bankroll(make(0.1, 100, 20, 100), 1000, 1000, std::nullopt, stop);
    EXPECT_EQ(stopped.refusal, Refusal::stopped);
}

}  // namespace
