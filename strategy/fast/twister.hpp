// The interpreter's random generator, reproduced: the Mersenne Twister
// (MT19937) behind `random`, with its state kept exactly as the interpreter
// keeps it (624 words and the position of the next one), and the draw that
// `randint(0, 36)` makes on it.
#pragma once

#include <array>
#include <cstdint>

namespace velmar::fast {

class Twister {
public:
    static constexpr int kWords = 624;

    std::array<std::uint32_t, kWords> words{};
    int index = kWords;  // next word to hand out; kWords: the block is used up

    // One 32-bit output, as genrand_uint32 gives it.
    std::uint32_t next() {
        if (index >= kWords) twist();
        std::uint32_t y = words[static_cast<std::size_t>(index++)];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= y >> 18;
        return y;
    }

    // randint(0, 36): randrange(0, 37) asks for 6 random bits (the bit
    // length of 37), the top 6 bits of one output, and asks again while
    // they make 37 or more.
    int roulette() {
        for (;;) {
            std::uint32_t r = next() >> 26;
            if (r < 37) return static_cast<int>(r);
        }
    }

private:
    // Regenerates the whole block of words.
    void twist() {
        constexpr int kShift = 397;
        constexpr std::uint32_t kMatrix = 0x9908b0dfU, kUpper = 0x80000000U, kLower = 0x7fffffffU;
        auto mix = [&](int k, int next_k, int far_k) {
            std::uint32_t y = (words[static_cast<std::size_t>(k)] & kUpper) |
                              (words[static_cast<std::size_t>(next_k)] & kLower);
            words[static_cast<std::size_t>(k)] =
                words[static_cast<std::size_t>(far_k)] ^ (y >> 1) ^ ((y & 1U) ? kMatrix : 0U);
        };
        int k = 0;
        for (; k < kWords - kShift; ++k) mix(k, k + 1, k + kShift);
        for (; k < kWords - 1; ++k) mix(k, k + 1, k + kShift - kWords);
        mix(kWords - 1, 0, kShift - 1);
        index = 0;
    }
};

}  // namespace velmar::fast
