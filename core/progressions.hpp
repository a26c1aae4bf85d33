// The strategy's bet rules: the numbers it covers, the two bet options and
// their progressions. Shared by live play and the offline tools; no
// interpreter types here.
#pragma once

#include <array>
#include <cstddef>

namespace velmar::rules {

inline constexpr std::array<int, 8> kWinningNumbers = {8, 11, 17, 20, 27, 30, 31, 34};

// The four splits of the second option, in clicking order.
inline constexpr std::array<std::array<int, 2>, 4> kSplits = {{{8, 11}, {17, 20}, {27, 30}, {31, 34}}};

// Multipliers of the base unit, one per step after the last win.
inline constexpr std::array<int, 27> kProgressionOption1 = {
    1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 13, 17, 22, 29, 37, 48, 62, 80, 104, 134, 173, 224, 290, 375, 485};
inline constexpr std::array<int, 29> kProgressionOption2 = {
    1, 1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 14, 18, 22, 28, 36, 48, 62, 80, 104, 134, 172, 224, 290, 376, 486, 628, 810};

struct Option {
    const char* name;        // "option 1" / "option 2"
    int positions;           // P: positions covered each spin
    int return_per_unit;     // Q: paid per unit on the winning position, stake included
    const int* progression;  // multipliers, `steps` of them
    std::size_t steps;
};

inline constexpr Option kOption1 = {"option 1", 8, 36, kProgressionOption1.data(), kProgressionOption1.size()};
inline constexpr Option kOption2 = {"option 2", 4, 18, kProgressionOption2.data(), kProgressionOption2.size()};

constexpr bool is_winning(long long result) {
    for (int n : kWinningNumbers)
        if (n == result) return true;
    return false;
}

}  // namespace velmar::rules
