// The rule book's constants (core/progressions.hpp): the two progressions'
// totals and the steps where they differ, a win at any step recovering the
// run of losses before it, and the second option's splits covering each
// winning number once.
#include <gtest/gtest.h>

#include <numeric>

#include "core/progressions.hpp"

using namespace velmar::rules;

TEST(Rules, ProgressionsCoverTheStatedTotals) {
    // 8 × 2137 and 4 × 3576 base units: the room a play-through needs to run
    // through a whole progression.
    EXPECT_EQ(std::accumulate(kProgressionOption1.begin(), kProgressionOption1.end(), 0), 2137);
    EXPECT_EQ(std::accumulate(kProgressionOption2.begin(), kProgressionOption2.end(), 0), 3576);
}

TEST(Rules, OptionsDifferOnlyWhereStated) {
    for (std::size_t i = 0; i < kProgressionOption1.size(); ++i) {
        bool differs = kProgressionOption1[i] != kProgressionOption2[i];
        bool listed = i == 12 || i == 13 || i == 15 || i == 16 || i == 22 || i == 25 || i == 26;
        EXPECT_EQ(differs, listed) << "step " << i;
    }
}

TEST(Rules, WinAtAnyStepRecoversTheRunOfLosses) {
    // Option 1 returns more than everything staked since the last win, option 2
    // at least as much.
    for (const Option* option : {&kOption1, &kOption2}) {
        long staked = 0;
        for (std::size_t i = 0; i < option->steps; ++i) {
            staked += option->positions * option->progression[i];
            long returned = static_cast<long>(option->return_per_unit) * option->progression[i];
            if (option == &kOption1)
                EXPECT_GT(returned, staked) << option->name << " step " << i;
            else
                EXPECT_GE(returned, staked) << option->name << " step " << i;
        }
    }
}

TEST(Rules, SplitsCoverEveryNumberOnce) {
    int covered = 0;
    for (const auto& split : kSplits)
        for (int n : split) {
            EXPECT_TRUE(is_winning(n));
            ++covered;
        }
    EXPECT_EQ(covered, 8);
    EXPECT_FALSE(is_winning(0));
    EXPECT_FALSE(is_winning(36));
}
