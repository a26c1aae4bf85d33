// Test helpers for the offline tools' native core: the generator seeded the
// way the interpreter seeds it, and a pacer that records what it was asked.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/native_play.hpp"

namespace velmar::native::testing {

// MT19937's init_genrand, the seeding std::mt19937 uses too.
inline Twister::Words words_by_seed(std::uint32_t seed) {
    Twister::Words mt{};
    mt[0] = seed;
    for (std::size_t i = 1; i < mt.size(); ++i)
        mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    return mt;
}

inline Twister seeded_by_word(std::uint32_t seed) {
    Twister g;
    g.set_state(words_by_seed(seed), Twister::kWords);
    return g;
}

// The state random.seed(n) gives for a non-negative n: init_by_array over
// the 32-bit words of n, least significant first.
inline Twister seeded_like_python(std::vector<std::uint32_t> key) {
    constexpr std::size_t n = Twister::kWords;
    Twister::Words mt = words_by_seed(19650218U);
    std::size_t i = 1, j = 0;
    for (std::size_t k = n > key.size() ? n : key.size(); k; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<std::uint32_t>(j);
        ++i, ++j;
        if (i >= n) mt[0] = mt[n - 1], i = 1;
        if (j >= key.size()) j = 0;
    }
    for (std::size_t k = n - 1; k; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
        ++i;
        if (i >= n) mt[0] = mt[n - 1], i = 1;
    }
    mt[0] = 0x80000000U;
    Twister g;
    g.set_state(mt, Twister::kWords);
    return g;
}

inline bool same_state(const Twister& a, const Twister& b) { return a.index() == b.index() && a.words() == b.words(); }

// Exact equality of kind and value (0.0 and -0.0 differ).
inline bool same(const Amount& a, const Amount& b) {
    if (a.is_int() != b.is_int()) return false;
    if (a.is_int()) return a.int_value() == b.int_value();
    const double x = a.float_value(), y = b.float_value();
    return std::isnan(x) ? std::isnan(y) : x == y && std::signbit(x) == std::signbit(y);
}

// The generator's 32-bit outputs one at a time, as genrand_uint32 gives
// them, written plainly from the same state: the yardstick for Twister.
class PlainTwister {
public:
    explicit PlainTwister(const Twister& from) : words_(from.words()), index_(from.index()) {}

    std::uint32_t next() {
        if (index_ >= Twister::kWords) twist();
        std::uint32_t y = words_[static_cast<std::size_t>(index_++)];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        return y ^ (y >> 18);
    }
    // Where a Twister with the same outputs used up would stand.
    bool same_as(const Twister& g) const { return g.index() == index_ && g.words() == words_; }

private:
    void twist() {
        for (std::size_t k = 0; k < words_.size(); ++k) {
            const std::uint32_t y = (words_[k] & 0x80000000U) | (words_[(k + 1) % words_.size()] & 0x7fffffffU);
            words_[k] = words_[(k + 397) % words_.size()] ^ (y >> 1) ^ ((y & 1U) ? 0x9908b0dfU : 0U);
        }
        index_ = 0;
    }

    Twister::Words words_;
    int index_;
};

// Draws one at a time from a plain generator, as the interpreter's
// getrandbits(6) gives them, or from a script of results (then -1, a failed
// draw, once the script is used up).
class OneAtATime final : public Draws {
public:
    explicit OneAtATime(const Twister& from) : generator_(from) {}
    explicit OneAtATime(std::vector<int> script) : generator_(Twister{}), script_(std::move(script)), scripted_(true) {}

    int roulette() override {
        ++made;
        if (scripted_)
            return made <= static_cast<int>(script_.size()) ? script_[static_cast<std::size_t>(made - 1)] : -1;
        for (;;) {
            const std::uint32_t top = generator_.next() >> 26;
            if (top < 37) return static_cast<int>(top);
        }
    }
    const PlainTwister& generator() const { return generator_; }
    int made = 0;

private:
    PlainTwister generator_;
    std::vector<int> script_;
    bool scripted_ = false;
};

// A pacer that loads nothing and answers its checkpoints from a script
// (go_on once the script is used up).
class ScriptedPacer final : public Pacer {
public:
    std::vector<Next> script;
    int attaches = 0;
    int checkpoints = 0;

    // The first checkpoint comes before the spin after `spins` more.
    void first_check_after(int spins) { check_after(spins); }

private:
    bool attach(Twister&) override {
        ++attaches;
        return true;
    }
    Next checkpoint() override {
        Next next = static_cast<std::size_t>(checkpoints) < script.size()
                        ? script[static_cast<std::size_t>(checkpoints)]
                        : Next::go_on;
        ++checkpoints;
        return next;
    }
};

}  // namespace velmar::native::testing
