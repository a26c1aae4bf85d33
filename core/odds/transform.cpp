// The radix-2 transform and its table of factors.
#include "transform.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmar::odds {
namespace {

// Butterflies first .. last - 1 of the row at `row`, `half` apart.
template <bool kInverse, bool kInFrequency>
void butterflies(std::complex<double>* row, std::size_t half, const std::complex<double>* w, std::size_t first,
                 std::size_t last) {
    std::complex<double>* low = row;
    std::complex<double>* high = row + half;
    for (std::size_t k = first; k < last; ++k) {
        const double wr = w[k].real(), wi = kInverse ? -w[k].imag() : w[k].imag();
        const double ur = low[k].real(), ui = low[k].imag();
        const double hr = high[k].real(), hi = high[k].imag();
        if (kInFrequency) {
            const double dr = ur - hr, di = ui - hi;
            low[k] = {ur + hr, ui + hi};
            high[k] = {dr * wr - di * wi, dr * wi + di * wr};
        } else {
            const double vr = hr * wr - hi * wi, vi = hr * wi + hi * wr;
            low[k] = {ur + vr, ui + vi};
            high[k] = {ur - vr, ui - vi};
        }
    }
}

// One stage, a row of butterflies at a time, the stage's factors w[0 ..
// half - 1] side by side in memory, conjugated for the inverse: in time
// (the factor on the high input: from bits reversed to order), or in
// frequency (on the difference: from order to bits reversed). The work
// ticks once every 1024 butterflies.
template <bool kInverse, bool kInFrequency>
void stage(std::complex<double>* a, std::size_t n, std::size_t half, const std::complex<double>* w, Work& work) {
    constexpr std::size_t kButterfliesATick = 1024;
    const std::size_t piece = std::min(half, kButterfliesATick);  // of a row, between ticks
    std::size_t since_tick = 0;
    for (std::size_t i = 0; i < n; i += 2 * half)
        for (std::size_t first = 0; first < half; first += piece) {
            butterflies<kInverse, kInFrequency>(a + i, half, w, first, first + piece);
            since_tick += piece;
            if (since_tick >= kButterfliesATick) {
                work.tick();
                since_tick = 0;
            }
        }
}

}  // namespace

Transform::Transform(std::size_t length, Work& work)
    : work_(work),
      length_(length),
      twiddles_(length / 2, 0.0, Counted<std::complex<double>>(&work)),
      stage_(length / 4, 0.0, Counted<std::complex<double>>(&work)) {
    const double pi = std::acos(-1.0);
    for (std::size_t k = 0; k < twiddles_.size(); ++k) {
        work.tick();
        twiddles_[k] = std::polar(1.0, -2 * pi * static_cast<double>(k) / static_cast<double>(length));
    }
}

// The factors exp(-2 pi i k / (2 half)), k < half: taken from the table
// into one stretch first where they lie apart in it.
const std::complex<double>* Transform::factors(std::size_t half) {
    const std::size_t stride = length_ / (2 * half);
    if (stride == 1) return twiddles_.data();
    for (std::size_t k = 0; k < half; ++k) stage_[k] = twiddles_[k * stride];
    return stage_.data();
}

void Transform::run(Vec<std::complex<double>>& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
        if (i % 1024 == 0) work_.tick();
    }
    for (std::size_t half = 1; half < n; half <<= 1) {
        if (inverse)
            stage<true, false>(a.data(), n, half, factors(half), work_);
        else
            stage<false, false>(a.data(), n, half, factors(half), work_);
    }
}

void Transform::forward_reversed(Vec<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t half = n / 2; half >= 1; half >>= 1) stage<false, true>(a.data(), n, half, factors(half), work_);
}

void Transform::inverse_from_reversed(Vec<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t half = 1; half < n; half <<= 1) stage<true, false>(a.data(), n, half, factors(half), work_);
}

}  // namespace velmar::odds
