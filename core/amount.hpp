// An amount as the interpreter holds it: an int (here within 64 bits) or a
// float, with the interpreter's arithmetic and comparisons between the two.
// Int arithmetic reports overflow instead of wrapping: past 64 bits the
// interpreter's ints keep going, and so must the caller, by other means.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "cents.hpp"

namespace velmar::native {

namespace checked {

// Portable forms, also used to test the compiler's own.
inline bool add_portable(std::int64_t a, std::int64_t b, std::int64_t* out) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) return false;
    *out = a + b;
    return true;
}

inline bool sub_portable(std::int64_t a, std::int64_t b, std::int64_t* out) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if ((b < 0 && a > kMax + b) || (b > 0 && a < kMin + b)) return false;
    *out = a - b;
    return true;
}

inline bool mul_portable(std::int64_t a, std::int64_t b, std::int64_t* out) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (a > 0) {
        if (b > 0 ? a > kMax / b : b < kMin / a) return false;
    } else if (a < 0) {
        if (b > 0 ? a < kMin / b : (b < 0 && a < kMax / b)) return false;
    }
    *out = a * b;
    return true;
}

// Each returns false, leaving *out alone, when the exact result does not fit.
#if defined(__GNUC__) || defined(__clang__)
inline bool add(std::int64_t a, std::int64_t b, std::int64_t* out) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}
inline bool sub(std::int64_t a, std::int64_t b, std::int64_t* out) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}
inline bool mul(std::int64_t a, std::int64_t b, std::int64_t* out) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}
#else
inline bool add(std::int64_t a, std::int64_t b, std::int64_t* out) { return add_portable(a, b, out); }
inline bool sub(std::int64_t a, std::int64_t b, std::int64_t* out) { return sub_portable(a, b, out); }
inline bool mul(std::int64_t a, std::int64_t b, std::int64_t* out) { return mul_portable(a, b, out); }
#endif

}  // namespace checked

enum class Order { less, equal, greater, unordered };

// int against float, exactly (no rounding of the int), as the interpreter
// compares them; NaN is unordered with everything.
inline Order compare_exact(std::int64_t i, double d) {
    constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
    constexpr double kTwo63 = 9223372036854775808.0;
    if (-kTwo53 <= i && i <= kTwo53) {  // exact as a double
        const double x = static_cast<double>(i);
        return x < d ? Order::less : x > d ? Order::greater : x == d ? Order::equal : Order::unordered;
    }
    if (std::isnan(d)) return Order::unordered;
    if (d >= kTwo63) return Order::less;
    if (d < -kTwo63) return Order::greater;
    const double whole = std::trunc(d);  // fits: -2**63 <= whole < 2**63
    const auto whole_int = static_cast<std::int64_t>(whole);
    if (i != whole_int) return i < whole_int ? Order::less : Order::greater;
    const double fraction = d - whole;  // exact
    return fraction > 0 ? Order::less : fraction < 0 ? Order::greater : Order::equal;
}

class Amount {
public:
    Amount() = default;  // the int 0
    static Amount of_int(std::int64_t i) { return Amount(true, i, 0.0); }
    static Amount of_float(double d) { return Amount(false, 0, d); }

    bool is_int() const { return is_int_; }
    std::int64_t int_value() const { return i_; }
    double float_value() const { return d_; }
    // The value as the interpreter converts it for float arithmetic
    // (correctly rounded; exact up to 2**53).
    double to_float() const { return is_int_ ? static_cast<double>(i_) : d_; }

private:
    Amount(bool is_int, std::int64_t i, double d) : is_int_(is_int), i_(i), d_(d) {}
    bool is_int_ = true;
    std::int64_t i_ = 0;
    double d_ = 0.0;
};

// a + b, a - b, a × b: an int when both are ints, a float otherwise. False
// when an int result would not fit in 64 bits.
inline bool add(const Amount& a, const Amount& b, Amount* out) {
    if (a.is_int() && b.is_int()) {
        std::int64_t r;
        if (!checked::add(a.int_value(), b.int_value(), &r)) return false;
        *out = Amount::of_int(r);
    } else {
        *out = Amount::of_float(a.to_float() + b.to_float());
    }
    return true;
}

inline bool sub(const Amount& a, const Amount& b, Amount* out) {
    if (a.is_int() && b.is_int()) {
        std::int64_t r;
        if (!checked::sub(a.int_value(), b.int_value(), &r)) return false;
        *out = Amount::of_int(r);
    } else {
        *out = Amount::of_float(a.to_float() - b.to_float());
    }
    return true;
}

inline bool mul(const Amount& a, const Amount& b, Amount* out) {
    if (a.is_int() && b.is_int()) {
        std::int64_t r;
        if (!checked::mul(a.int_value(), b.int_value(), &r)) return false;
        *out = Amount::of_int(r);
    } else {
        *out = Amount::of_float(a.to_float() * b.to_float());
    }
    return true;
}

// round(a, 2): an int comes back unchanged.
inline Amount round_cents(const Amount& a) { return a.is_int() ? a : Amount::of_float(round_cents(a.float_value())); }

inline Order compare(const Amount& a, const Amount& b) {
    if (a.is_int() && b.is_int())
        return a.int_value() < b.int_value()   ? Order::less
               : a.int_value() > b.int_value() ? Order::greater
                                               : Order::equal;
    if (a.is_int()) return compare_exact(a.int_value(), b.float_value());
    if (b.is_int()) {
        switch (compare_exact(b.int_value(), a.float_value())) {
            case Order::less: return Order::greater;
            case Order::greater: return Order::less;
            case Order::equal: return Order::equal;
            case Order::unordered: return Order::unordered;
        }
    }
    const double x = a.float_value(), y = b.float_value();
    return x < y ? Order::less : x > y ? Order::greater : x == y ? Order::equal : Order::unordered;
}

inline bool at_least(Order o) { return o == Order::greater || o == Order::equal; }
inline bool below(Order o) { return o == Order::less; }

}  // namespace velmar::native
