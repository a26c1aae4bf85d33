// The offline tools' amounts in native code: round(x, 2) as the interpreter
// answers it, against its own answers and against printing and reading back;
// ints and floats compared and combined exactly as the interpreter does, of
// the same kinds; and the 64-bit checked arithmetic, whose portable forms must
// agree with the compiler's built-ins on every edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "native_support.hpp"

namespace velmar::native {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool identical(double a, double b) {
    return std::isnan(a) ? std::isnan(b) : a == b && std::signbit(a) == std::signbit(b);
}

// round(x, 2) as the interpreter answers it (3.12).
TEST(NativeCents, InterpreterAnswers) {
    const struct {
        double x, rounded;
    } cases[] = {
        {2.675, 2.67},  // its binary value lies below the half
        {0.125, 0.12},  // exact halves go to the even cent
        {0.375, 0.38},
        {-0.125, -0.12},
        {-2.675, -2.67},
        {-0.001, -0.0},  // the sign of a zero result is kept
        {-0.0, -0.0},
        {0.0, 0.0},
        {0.005, 0.01},
        {0.015, 0.01},
        {0.025, 0.03},
        {1.005, 1.0},
        {0.0025, 0.0},
        {8.145, 8.14},
        {0.045, 0.04},
        {123456.785, 123456.79},
        {-123456.785, -123456.79},
        {35184372088831.996, 35184372088832.0},
        {70368744177663.99, 70368744177663.99},
        {1000000000000000.2, 1000000000000000.2},
        {5e-324, 0.0},
        {1e300, 1e300},
        {kInf, kInf},
        {-kInf, -kInf},
    };
    for (const auto& c : cases) EXPECT_TRUE(identical(round_cents(c.x), c.rounded)) << c.x;
    EXPECT_TRUE(std::isnan(round_cents(kNaN)));
}

// The C library's "%.2f" rounds the exact binary value (halves to even) and
// strtod reads the decimal back correctly rounded: an independent way to the
// same answer.
double printed_and_read_back(double x) {
    char text[400];
    std::snprintf(text, sizeof text, "%.2f", x);
    return std::strtod(text, nullptr);
}

TEST(NativeCents, AgreesWithPrintingAndReadingBackOverManyValues) {
    std::mt19937_64 bits(7);
    std::uniform_int_distribution<int> exponent(-40, 50);
    std::uniform_int_distribution<std::int64_t> cents(-2000000000, 2000000000);
    std::uniform_int_distribution<int> nudge(-3, 3);
    for (int i = 0; i < 300000; ++i) {
        double x;
        switch (i % 3) {
            case 0:  // any magnitude
                x = std::ldexp(static_cast<double>(bits() >> 11) / 9007199254740992.0, exponent(bits));
                if (bits() & 1) x = -x;
                break;
            case 1: {  // at or next to a half cent
                double half = (static_cast<double>(cents(bits)) + 0.5) / 100.0;
                for (int k = nudge(bits); k != 0; k += k > 0 ? -1 : 1)
                    half = std::nextafter(half, k > 0 ? kInf : -kInf);
                x = half;
                break;
            }
            default: {  // any bit pattern that is a finite double
                std::uint64_t pattern = bits();
                std::memcpy(&x, &pattern, sizeof x);
                if (!std::isfinite(x)) continue;
            }
        }
        ASSERT_TRUE(identical(round_cents(x), printed_and_read_back(x))) << std::hexfloat << x;
    }
}

TEST(NativeAmount, IntAgainstFloatIsExact) {
    const struct {
        std::int64_t i;
        double d;
        Order expected;
    } cases[] = {
        {5, 5.5, Order::less},
        {-5, -5.5, Order::greater},
        {6, 5.5, Order::greater},
        {0, -0.0, Order::equal},
        {9007199254740993, 9007199254740992.0, Order::greater},  // 2**53 + 1: no rounding of the int
        {9007199254740992, 9007199254740992.0, Order::equal},
        {kMax, 9223372036854775808.0, Order::less},  // 2**63
        {kMin, -9223372036854775808.0, Order::equal},
        {kMin, -9223372036854777856.0, Order::greater},  // the next double below -2**63
        {kMax, kInf, Order::less},
        {kMin, -kInf, Order::greater},
        {0, kNaN, Order::unordered},
        {-1, -0.5, Order::less},
        {1, 0.9999999999999999, Order::greater},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare(Amount::of_int(c.i), Amount::of_float(c.d)), c.expected) << c.i << " vs " << c.d;
        const Order mirrored = c.expected == Order::less      ? Order::greater
                               : c.expected == Order::greater ? Order::less
                                                              : c.expected;
        EXPECT_EQ(compare(Amount::of_float(c.d), Amount::of_int(c.i)), mirrored) << c.d << " vs " << c.i;
    }
    EXPECT_EQ(compare(Amount::of_float(kNaN), Amount::of_float(kNaN)), Order::unordered);
    EXPECT_EQ(compare(Amount::of_float(-0.0), Amount::of_float(0.0)), Order::equal);
}

TEST(NativeAmount, ArithmeticKeepsTheInterpretersKinds) {
    Amount r;
    ASSERT_TRUE(add(Amount::of_int(2), Amount::of_int(3), &r));
    EXPECT_TRUE(testing::same(r, Amount::of_int(5)));
    ASSERT_TRUE(mul(Amount::of_int(8), Amount::of_float(0.1), &r));
    EXPECT_TRUE(testing::same(r, Amount::of_float(0.8)));
    // An int meeting a float is converted correctly rounded (halves to even).
    ASSERT_TRUE(add(Amount::of_int(9007199254740993), Amount::of_float(0.0), &r));
    EXPECT_TRUE(testing::same(r, Amount::of_float(9007199254740992.0)));
    ASSERT_TRUE(sub(Amount::of_float(100.0), Amount::of_int(100), &r));
    EXPECT_TRUE(testing::same(r, Amount::of_float(0.0)));
    // Int overflow is reported, not wrapped; floats just overflow to infinity.
    EXPECT_FALSE(add(Amount::of_int(kMax), Amount::of_int(1), &r));
    EXPECT_FALSE(sub(Amount::of_int(kMin), Amount::of_int(1), &r));
    EXPECT_FALSE(mul(Amount::of_int(36), Amount::of_int(kMax / 30), &r));
    ASSERT_TRUE(mul(Amount::of_float(1e308), Amount::of_int(36), &r));
    EXPECT_TRUE(testing::same(r, Amount::of_float(kInf)));
    EXPECT_TRUE(testing::same(round_cents(Amount::of_int(12345)), Amount::of_int(12345)));
}

TEST(NativeChecked, PortableFormsAgreeWithTheCompilersOnEdges) {
    const std::int64_t values[] = {
        0,          1,          -1,          2,        -2,           3,        36,           -36,      485,
        3037000499, 3037000500, -3037000500, kMax / 2, kMax / 2 + 1, kMin / 2, kMin / 2 - 1, kMax - 1, kMax,
        kMin + 1,   kMin};
    for (std::int64_t a : values) {
        for (std::int64_t b : values) {
            std::int64_t x = 11, y = 11;
            EXPECT_EQ(checked::add(a, b, &x), checked::add_portable(a, b, &y)) << a << " + " << b;
            EXPECT_EQ(x, y);
            x = y = 11;
            EXPECT_EQ(checked::sub(a, b, &x), checked::sub_portable(a, b, &y)) << a << " - " << b;
            EXPECT_EQ(x, y);
            x = y = 11;
            EXPECT_EQ(checked::mul(a, b, &x), checked::mul_portable(a, b, &y)) << a << " * " << b;
            EXPECT_EQ(x, y);
        }
    }
    std::int64_t r = 0;
    EXPECT_FALSE(checked::mul_portable(kMin, -1, &r));
    EXPECT_FALSE(checked::mul_portable(-1, kMin, &r));
    EXPECT_TRUE(checked::mul_portable(kMin, 1, &r) && r == kMin);
    EXPECT_FALSE(checked::sub_portable(0, kMin, &r));
}

}  // namespace
}  // namespace velmar::native
