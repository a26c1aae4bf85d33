// The stake table and the tests before a spin, over each amount type: the
// interpreter's numbers (Amount), doubles and whole cents must stop a
// play-through at the same spot for the same reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/native_play.hpp"
#include "core/stake_table.hpp"

namespace velmar::native {
namespace {

Amount I(std::int64_t v) { return Amount::of_int(v); }
Amount F(double v) { return Amount::of_float(v); }

// A float amount holding exactly the double `d`, bit for bit.
bool same_bits(const Amount& a, double d) {
    const double x = a.float_value();
    return !a.is_int() && std::memcmp(&x, &d, sizeof d) == 0;
}

PlayRules rules_for(double base_unit, double initial_balance, double goal, double max_loss,
                    const rules::Option& option = rules::kOption1, std::optional<double> max_bet = std::nullopt) {
    PlayRules r;
    std::optional<Amount> limit;
    if (max_bet) limit = F(*max_bet);
    EXPECT_TRUE(make_play_rules(F(base_unit), F(initial_balance), F(goal), F(max_loss), r, option, limit));
    return r;
}

StakeTable<double> doubles_for(double base_unit, double initial_balance, double goal, double max_loss,
                               const rules::Option& option = rules::kOption1,
                               std::optional<double> max_bet = std::nullopt) {
    StakeTable<double> t;
    EXPECT_TRUE(make_stake_table<double>(option, base_unit, initial_balance, goal, max_loss, max_bet, t));
    return t;
}

TEST(StakeTable, BuiltInTheInterpretersOrderForEitherOption) {
    // round(x, 2) of the product (P × base_unit) × prog[k], and of a quarter
    // of it: 0.1 / 4 = 0.025 lies above the half and rounds up.
    const StakeTable<double> t = doubles_for(0.0125, 100, 10, 100);
    EXPECT_EQ(t.steps, 27u);
    EXPECT_EQ(t.stake[0], 0.1);
    EXPECT_EQ(t.quarter[0], 0.03);
    EXPECT_EQ(t.payout[0], 36 * 0.0125);
    EXPECT_EQ(t.stake[26], std::round(0.1 * 485 * 100) / 100);

    const StakeTable<double> splits = doubles_for(1, 100, 10, 100, rules::kOption2, 20.0);
    EXPECT_EQ(splits.steps, 29u);
    EXPECT_EQ(splits.stake[28], 4 * 810);
    EXPECT_EQ(splits.payout[28], 18 * 810);
    EXPECT_EQ(splits.quarter[12], 14);
    EXPECT_EQ(splits.max_bet, 20.0);

    // Ints stay ints, except the quarter, a true division.
    PlayRules ints;
    ASSERT_TRUE(make_play_rules(I(1), I(100), I(10), I(100), ints));
    EXPECT_TRUE(ints.stake[3].is_int() && ints.payout[3].is_int() && ints.floor.is_int());
    EXPECT_FALSE(ints.quarter[0].is_int());
    EXPECT_EQ(ints.quarter[0].float_value(), 2.0);
}

TEST(StakeTable, TheSameOverAmountsAndDoubles) {
    const double cases[][4] = {
        {0.0125, 100, 10, 100}, {0.004, 20, 100, 1000}, {0.15, 123.04, 43.37, 22.4}, {2.675, 1e6, 0.125, 0.375}};
    for (const auto& c : cases) {
        for (const rules::Option* option : {&rules::kOption1, &rules::kOption2}) {
            const PlayRules a = rules_for(c[0], c[1], c[2], c[3], *option);
            const StakeTable<double> d = doubles_for(c[0], c[1], c[2], c[3], *option);
            EXPECT_TRUE(same_bits(a.floor, d.floor) && same_bits(a.target, d.target)) << c[0];
            for (std::size_t k = 0; k < d.steps; ++k)
                EXPECT_TRUE(same_bits(a.stake[k], d.stake[k]) && same_bits(a.placed[k], d.placed[k]) &&
                            same_bits(a.payout[k], d.payout[k]) && same_bits(a.quarter[k], d.quarter[k]))
                    << c[0] << " step " << k;
        }
    }
}

TEST(StopTests, InTheStrategysOrder) {
    const rules::Option& one = rules::kOption1;
    const struct {
        double base_unit, initial_balance, goal, max_loss;
        const rules::Option& option;
        std::optional<double> max_bet;
        std::size_t step;
        double balance;
        Stop expected;
    } cases[] = {
        {1, 100, 50, 100, one, {}, 0, 100, Stop::go_on},
        {1, 100, 50, 5, one, {}, 0, 100, Stop::loss_limit},    // 100 - 8 below 95
        {1, 12, 50, 1000, one, {}, 0, 4, Stop::over_balance},  // the loss limit alone would go on
        {1, 12, 50, 8, one, {}, 0, 4, Stop::loss_limit},       // both fail: the loss limit first
        {1, 100, 50, 100, one, {}, 0, 150, Stop::goal},        // exactly at the target
        {1, 100, 50, 100, one, {}, 0, 149.99, Stop::go_on},
        {1, 100, 0, 5, one, {}, 0, 100, Stop::loss_limit},        // the loss limit before the goal
        {1, 100, 0, 100, one, 1, 0, 100, Stop::goal},             // the goal before the table limit
        {1, 100, 50, 100, one, 1.99, 0, 100, Stop::table_limit},  // 8 / 4 = 2
        {1, 100, 50, 100, one, 2, 0, 100, Stop::go_on},
        {1, 500, 50, 1000, one, 20, 11, 228, Stop::go_on},           // 80 / 4 = 20
        {1, 500, 50, 1000, one, 20, 12, 148, Stop::table_limit},     // 104 / 4 = 26
        {1, 100, 50, 100, rules::kOption2, 1, 0, 100, Stop::go_on},  // splits: 4 / 4 = 1
        {1, 100, 50, 100, rules::kOption2, 1, 4, 100, Stop::table_limit},
        // 0.09 - 0.1 is -0.010000000000000009, below the floor -0.01
        // although both are -1 in whole cents.
        {0.0125, 0.01, 1, 0.02, one, {}, 0, 0.09, Stop::loss_limit},
        {0.0125, 0.01, 1, 0.02, one, {}, 0, 0.10, Stop::go_on},
    };
    for (const auto& c : cases) {
        const PlayRules a = rules_for(c.base_unit, c.initial_balance, c.goal, c.max_loss, c.option, c.max_bet);
        const StakeTable<double> d =
            doubles_for(c.base_unit, c.initial_balance, c.goal, c.max_loss, c.option, c.max_bet);
        EXPECT_EQ(stop_before(a, c.step, F(c.balance)), c.expected) << c.balance << " step " << c.step;
        EXPECT_EQ(stop_before(d, c.step, c.balance), c.expected) << c.balance << " step " << c.step;
    }
}

// Every balance a few cents around each bound: whole cents decide as the
// interpreter's arithmetic does, at the bounds too, and so do doubles.
TEST(StopTests, WholeCentsAndDoublesStopWhereAmountsDo) {
    const double cases[][4] = {{0.0125, 0.01, 1, 0.02}, {0.15, 123.04, 43.37, 22.4}, {0.1, 100, 5, 40},
                               {0.35, 0.7, 0.35, 0.3},  {1, 100, 50, 1000},          {0.05, 20, 100, 1000}};
    for (const auto& c : cases) {
        const PlayRules a = rules_for(c[0], c[1], c[2], c[3]);
        const StakeTable<double> d = doubles_for(c[0], c[1], c[2], c[3]);
        ASSERT_TRUE(a.cents) << c[0];
        const CentsTable& cents = *a.cents;
        for (std::size_t k = 0; k < a.steps; ++k) {
            for (std::int64_t bound : {cents.floor + cents.stake[k], cents.stake[k], cents.target}) {
                for (std::int64_t balance = bound - 3; balance <= bound + 3; ++balance) {
                    const double value = static_cast<double>(balance) / 100.0;
                    const Stop expected = stop_before(a, k, F(value));
                    EXPECT_EQ(stop_before(cents, k, CentsBalance{balance, false}), expected)
                        << c[0] << " step " << k << " balance " << value;
                    EXPECT_EQ(stop_before(d, k, value), expected) << c[0] << " step " << k << " balance " << value;
                }
            }
        }
    }
}

// Int balances: the whole-cents form looks up the int side of its bounds.
TEST(StopTests, WholeCentsOfIntBalancesStopWhereInts) {
    PlayRules a;
    ASSERT_TRUE(make_play_rules(I(1), I(20), I(100), I(1000), a));
    ASSERT_TRUE(a.cents && a.cents->balance_stays_int);
    for (std::size_t k = 0; k < a.steps; ++k) {
        for (std::int64_t units = -3; units <= 3; ++units) {
            const std::int64_t balance = a.stake[k].int_value() + units;  // around 0 after the stake
            EXPECT_EQ(stop_before(*a.cents, k, CentsBalance{balance * 100, true}), stop_before(a, k, I(balance)))
                << "step " << k << " balance " << balance;
        }
    }
}

TEST(StopTests, VerdictAfterAStop) {
    const PlayRules r = rules_for(1, 100, 50, 16);
    EXPECT_EQ(verdict_at(r, 0, F(150)), Verdict::yes);
    EXPECT_EQ(verdict_at(r, 2, F(84)), Verdict::no);  // 84 - 8 below 84
    EXPECT_EQ(verdict_at(r, 0, F(100)), Verdict::none);
    EXPECT_EQ(verdict_at(rules_for(1, 100, NAN, 16), 0, F(100)), Verdict::none);
    EXPECT_EQ(verdict_at(rules_for(1, 12, 50, 1000), 0, F(4)), Verdict::no);  // the stake above the balance
}

}  // namespace
}  // namespace velmar::native
