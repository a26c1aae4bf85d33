// The native Mersenne Twister: its outputs against the standard generator's,
// roulette draws as randint(0, 36) takes them after the interpreter's seeding
// (refusing top bits of 37 and over), its vector and plain forms word for
// word, and the position it hands back after any number of draws.
#include <gtest/gtest.h>

#include <algorithm>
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
        for (int i = 0; i < 5 * Twister::kWords + 3; ++i)
            ASSERT_EQ(g.next(), expected()) << "seed " << seed << " #" << i;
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

// The vector forms (SSE2, the x86-64 baseline) and the plain ones, which
// every other target uses, must agree word for word and draw for draw.
TEST(NativeTwister, VectorAndPlainFormsAgree) {
    for (std::uint32_t seed : {1U, 5489U, 0xdeadbeefU}) {
        Twister::Words plain = seeded_by_word(seed).words(), vector = plain;
        for (int block = 0; block < 4; ++block) {
            block::twist_plain(plain);
            block::twist_vector(vector);
            ASSERT_EQ(plain, vector) << seed << " block " << block;
            for (int from : {0, 1, 3, 15, 16, 17, 400, 620, 623}) {
                std::uint8_t a[Twister::kWords], b[Twister::kWords];
                const int n = block::tops_plain(plain, from, a);
                ASSERT_EQ(n, block::tops_vector(vector, from, b)) << from;
                ASSERT_TRUE(std::equal(a, a + n, b)) << from;
            }
        }
    }
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_TRUE(block::kVector);
#endif
}

// The position handed back after any number of draws, across blocks.
TEST(NativeTwister, PositionFollowsEveryDraw) {
    Twister g = seeded_like_python({42});
    testing::PlainTwister raw(g);
    for (int i = 0; i < 3 * Twister::kWords; ++i) {
        std::uint32_t top;
        do top = raw.next() >> 26;
        while (top >= 37);
        ASSERT_EQ(g.roulette(), static_cast<int>(top));
        ASSERT_TRUE(raw.same_as(g)) << i;
        if (i % 97 == 0) {  // as after a write-back and a fresh take-in
            Twister again;
            again.set_state(g.words(), g.index());
            g = again;
        }
    }
}

}  // namespace
}  // namespace velmar::native
