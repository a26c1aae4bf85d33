// The interpreter's random generator, reproduced: the Mersenne Twister
// (MT19937) behind `random`, with its state kept exactly as the interpreter
// keeps it (624 words and the position of the next one), and the draw that
// `randint(0, 36)` makes on it.
#pragma once

#include <array>
#include <cstdint>

namespace velmar::native {

class Twister {
public:
    static constexpr int kWords = 624;
    using Words = std::array<std::uint32_t, kWords>;

    // The state as the interpreter's getstate() lists it: the words, and the
    // position of the next word to hand out (kWords: the block is used up).
    void set_state(const Words& words, int index) {
        words_ = words;
        index_ = index;
        drop_ahead();
    }
    const Words& words() const { return words_; }
    int index() const { return index_; }

    // randint(0, 36): randrange(0, 37) asks for 6 random bits (the bit
    // length of 37), the top 6 bits of one output, and asks again while
    // they make 37 or more.
    int roulette() {
        while (ahead_at_ == ahead_end_) look_ahead();
        const std::size_t k = static_cast<std::size_t>(ahead_at_++);
        index_ = ahead_position_[k] + 1;
        return ahead_draw_[k];
    }

private:
    static std::uint32_t temper(std::uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= y >> 18;
        return y;
    }

    // Works out the draws that the rest of the block gives, with the position
    // each comes from. Refused outputs are skipped without a branch: which
    // ones are refused cannot be predicted, and a wrong guess costs more
    // than the output. The state moves only as draws are taken.
    void look_ahead() {
        if (index_ >= kWords) twist();
        int end = 0;
        for (int j = index_; j < kWords; ++j) {
            const std::uint32_t top = temper(words_[static_cast<std::size_t>(j)]) >> 26;
            ahead_draw_[static_cast<std::size_t>(end)] = static_cast<std::uint8_t>(top);
            ahead_position_[static_cast<std::size_t>(end)] = static_cast<std::uint16_t>(j);
            end += top < 37;
        }
        ahead_at_ = 0;
        ahead_end_ = end;
        if (end == 0) index_ = kWords;  // every output left in the block was refused
    }

    void drop_ahead() { ahead_at_ = ahead_end_ = 0; }

    // Regenerates the whole block of words.
    void twist() {
        constexpr int kShift = 397;
        constexpr std::uint32_t kMatrix = 0x9908b0dfU, kUpper = 0x80000000U, kLower = 0x7fffffffU;
        auto mix = [&](int k, int next_k, int far_k) {
            std::uint32_t y = (words_[static_cast<std::size_t>(k)] & kUpper) |
                              (words_[static_cast<std::size_t>(next_k)] & kLower);
            words_[static_cast<std::size_t>(k)] =
                words_[static_cast<std::size_t>(far_k)] ^ (y >> 1) ^ ((y & 1U) ? kMatrix : 0U);
        };
        int k = 0;
        for (; k < kWords - kShift; ++k) mix(k, k + 1, k + kShift);
        for (; k < kWords - 1; ++k) mix(k, k + 1, k + kShift - kWords);
        mix(kWords - 1, 0, kShift - 1);
        index_ = 0;
    }

    Words words_{};
    int index_ = kWords;
    // Draws worked out ahead, taken from ahead_at_ up to ahead_end_.
    std::array<std::uint8_t, kWords> ahead_draw_{};
    std::array<std::uint16_t, kWords> ahead_position_{};
    int ahead_at_ = 0, ahead_end_ = 0;
};

}  // namespace velmar::native
