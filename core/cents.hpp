// round(x, 2) for a float, exactly as the interpreter computes it: the exact
// binary value of x rounded to a whole number of cents (halves to even), and
// that decimal read back as the nearest double. NaN and the infinities come
// back unchanged, and a result of zero keeps the sign of x.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmar::native {

// A finite non-negative double as m / 2**s exactly, with m below 2**53.
struct Binary {
    std::uint64_t m;
    int s;
};

inline Binary decompose(double magnitude) {
    std::uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int biased_exponent = static_cast<int>(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (!biased_exponent) return {fraction, 1074};  // subnormal
    return {fraction | (std::uint64_t{1} << 52), 1075 - biased_exponent};
}

// From 2**46 up, x is a multiple of 1/64 or coarser: its cents lie within
// 0.005 of it, closer than half the gap to the next double, so x is the
// nearest double to its own rounding.
constexpr double kSelfRounding = 70368744177664.0;  // 2**46

// The whole cents of a magnitude below 2**46, rounded half to even.
inline std::uint64_t cents_of_magnitude(double magnitude) {
    const auto [m, s] = decompose(magnitude);  // s is at least 7 below 2**46

    // cents = m × 100 / 2**s, rounded half to even. m × 100 < 2**60, so from
    // s = 62 on the quotient is below a half and rounds to 0.
    const std::uint64_t scaled = m * 100;
    std::uint64_t cents = 0;
    if (s < 62) {
        cents = scaled >> s;
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << s) - 1);
        const std::uint64_t half = std::uint64_t{1} << (s - 1);
        if (rest > half || (rest == half && (cents & 1))) ++cents;
    }
    return cents;
}

inline double round_cents(double x) {
    const double magnitude = std::fabs(x);
    if (!(magnitude < kSelfRounding)) return x;  // false for NaN too
    // cents < 2**53 is exact as a double, and one IEEE division rounds
    // cents / 100 correctly, as reading the decimal back does.
    const double rounded = static_cast<double>(cents_of_magnitude(magnitude)) / 100.0;
    return std::signbit(x) ? -rounded : rounded;
}

// round(x, 2) as a whole number of cents (round_cents(x) is that number
// divided by 100), for x below 2**46 in size; false beyond, and for NaN.
inline bool cents_of(double x, std::int64_t* cents) {
    const double magnitude = std::fabs(x);
    if (!(magnitude < kSelfRounding)) return false;
    const auto whole = static_cast<std::int64_t>(cents_of_magnitude(magnitude));
    *cents = std::signbit(x) ? -whole : whole;
    return true;
}

}  // namespace velmar::native
