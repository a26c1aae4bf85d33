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
        ahead_at_ = ahead_end_ = 0;
    }
    const Words& words() const { return words_; }
    int index() const;

    // randint(0, 36): randrange(0, 37) asks for 6 random bits (the bit
    // length of 37), the top 6 bits of one output, and asks again while
    // they make 37 or more.
    int roulette() {
        if (ahead_at_ == ahead_end_) look_ahead();
        return ahead_draw_[static_cast<std::size_t>(ahead_at_++)];
    }

private:
    // Works out the draws the rest of the block gives. Refused outputs are
    // skipped without a branch: which ones are refused cannot be predicted,
    // and a wrong guess costs more than the output. The state moves only as
    // draws are taken.
    void look_ahead();

    Words words_{};
    int index_ = kWords;  // the position of the next word, while no draw is worked out ahead
    // Draws worked out ahead from the words from scan_from_ on, taken from
    // ahead_at_ up to ahead_end_.
    std::array<std::uint8_t, kWords> ahead_draw_{};
    int scan_from_ = 0;
    int ahead_at_ = 0, ahead_end_ = 0;
};

// The block of words regenerated, and the draws of its words from `from` on
// worked out into `tops` (their number returned): with the x86-64
// baseline's vector instructions (SSE2) where the target has them, and in
// plain C++ everywhere; the vector forms fall back to the plain ones.
namespace block {

#if defined(__SSE2__) || defined(_M_X64)
inline constexpr bool kVector = true;
#else
inline constexpr bool kVector = false;
#endif

void twist_plain(Twister::Words& words);
void twist_vector(Twister::Words& words);
int tops_plain(const Twister::Words& words, int from, std::uint8_t* tops);
int tops_vector(const Twister::Words& words, int from, std::uint8_t* tops);

}  // namespace block

}  // namespace velmar::native
