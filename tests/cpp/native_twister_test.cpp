#include <gtest/gtest.h>

#include <random>

#include "native_support.hpp"

namespace velmar::native {
namespace {

using testing::seeded_by_word;
using testing::seeded_like_python;

TEST(NativeTwister, OutputsMatchTheStandardMersenneTwisterAcrossSeveralBlocks) {
    for (std::uint32_t seed : {5489U, 1U, 0xdeadbeefU}) {
        std::mt19937 expected(seed);
        testing::PlainTwister g(seeded_by_word(seed));
        for (int i = 0; i < 5 * Twister::kWords + 3; ++i) ASSERT_EQ(g.next(), expected()) << "seed " << seed << " #" << i;
    }
}

TEST(NativeTwister, RouletteDrawsAreThoseOfRandintAfterSeeding) {
    // random.seed(42); [random.randint(0, 36) for _ in range(20)]
    Twister g = seeded_like_python({42});
    const std::vector<int> expected = {7, 1, 17, 15, 14, 8, 6, 34, 5, 27, 2, 1, 5, 13, 14, 32, 1, 35, 12, 34};
    std::vector<int> drawn;
    for (std::size_t i = 0; i < expected.size(); ++i) drawn.push_back(g.roulette());
    EXPECT_EQ(drawn, expected);

    // random.seed(2**40 + 5): a two-word key; five draws
    Twister h = seeded_like_python({5, 256});
    std::vector<int> five;
    for (int i = 0; i < 5; ++i) five.push_back(h.roulette());
    EXPECT_EQ(five, (std::vector<int>{32, 33, 17, 1, 33}));
    EXPECT_EQ(h.index(), 7);  // the generator's own index afterwards: two outputs were refused
}

TEST(NativeTwister, RouletteRefusesTopBitsOf37AndMore) {
    Twister g = seeded_by_word(2024);
    testing::PlainTwister raw(g);
    for (int i = 0; i < 2000; ++i) {
        std::uint32_t top;
        do top = raw.next() >> 26;
        while (top >= 37);
        ASSERT_EQ(g.roulette(), static_cast<int>(top));
        ASSERT_TRUE(raw.same_as(g));
    }
}

}  // namespace
}  // namespace velmar::native
