// Test helpers for the offline tools' native core: the generator seeded the
// way the interpreter seeds it, and a pacer that records what it was asked.
#pragma once

#include <cstdint>
#include <vector>

#include "strategy/native/play.hpp"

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

// A pacer that loads nothing and answers its checkpoints from a script
// (go_on once the script is used up).
class ScriptedPacer final : public Pacer {
public:
    std::vector<Next> script;
    int attaches = 0;
    int checkpoints = 0;

    bool attach(Twister&) override {
        ++attaches;
        attached = true;
        return true;
    }
    Next checkpoint() override {
        Next next = static_cast<std::size_t>(checkpoints) < script.size() ? script[static_cast<std::size_t>(checkpoints)]
                                                                          : Next::go_on;
        ++checkpoints;
        return next;
    }
};

}  // namespace velmar::native::testing
