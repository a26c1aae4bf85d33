// The sessions' convolution, by fast Fourier transforms.
#include "sessions.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>

namespace velmar::odds {
namespace {

// An in-place radix-2 transform of a power-of-two length; `inverse` without the 1/n.
void fft(Vec<std::complex<double>>& a, bool inverse, Work& work) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    const double pi = std::acos(-1.0);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * pi / static_cast<double>(len) * (inverse ? 1 : -1);
        for (std::size_t i = 0; i < n; i += len) {
            work.tick();
            for (std::size_t k = 0; k < len / 2; ++k) {
                // Each twiddle from its own angle: no drift along the row.
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

}  // namespace

Sessions convolve(const std::vector<std::pair<double, double>>& one, double start, int count, Work& work) {
    Sessions s;
    std::vector<std::int64_t> cents;
    cents.reserve(one.size());
    for (const auto& point : one) {
        const double result = std::round(point.first * 100) - std::round(start * 100);
        if (!(std::fabs(point.first) < 1e13) || !(std::fabs(start) < 1e13)) {
            s.refusal = Refusal::overflow;  // beyond whole cents in a double
            return s;
        }
        cents.push_back(static_cast<std::int64_t>(result));
        s.expected_result += point.second * (point.first - start);
    }
    s.expected_result *= count;
    const std::int64_t lowest = cents.front();
    std::int64_t step = 0;
    for (std::int64_t x : cents) step = std::gcd(step, x - lowest);
    if (step == 0) step = 1;
    const std::int64_t span = (cents.back() - lowest) / step;  // one session's top, in steps
    const double needed = static_cast<double>(span) * count + 1;
    std::size_t length = 1;
    while (static_cast<double>(length) < needed) length <<= 1;
    const double bytes = static_cast<double>(length) * (sizeof(std::complex<double>) + 2 * sizeof(double));
    if (!work.fits(bytes)) {
        s.refusal = Refusal::over_budget;
        s.bytes_needed = static_cast<std::size_t>(std::min(bytes, 1e18));
        return s;
    }
    Vec<std::complex<double>> a(length, 0.0, Counted<std::complex<double>>(&work));
    for (std::size_t i = 0; i < cents.size(); ++i)
        a[static_cast<std::size_t>((cents[i] - lowest) / step)] += one[i].second;
    fft(a, false, work);
    for (auto& z : a) {
        std::complex<double> power = 1, base = z;
        for (int e = count; e > 0; e >>= 1) {
            if (e & 1) power *= base;
            base *= base;
        }
        z = power;
    }
    fft(a, true, work);
    const auto total_of = [&](std::size_t k) {
        return static_cast<double>(lowest * count + step * static_cast<std::int64_t>(k)) / 100;
    };
    const std::size_t last = static_cast<std::size_t>(span) * static_cast<std::size_t>(count);
    double sum = 0;
    for (std::size_t k = 0; k <= last; ++k) sum += std::max(a[k].real() / static_cast<double>(length), 0.0);
    s.points.reserve(last + 1);
    for (std::size_t k = 0; k <= last; ++k) {
        const double p = std::max(a[k].real() / static_cast<double>(length), 0.0) / sum;
        if (p > 0) s.points.emplace_back(total_of(k), p);
    }
    double below = 0, cumulative = 0;
    const double quantiles[] = {0.05, 0.5, 0.95};
    double* points[] = {&s.p5, &s.p50, &s.p95};
    std::size_t next = 0;
    for (const auto& [total, p] : s.points) {
        if (total < 0) below += p;
        cumulative += p;
        while (next < 3 && cumulative >= quantiles[next]) *points[next++] = total;
    }
    while (next < 3) *points[next++] = s.points.back().first;
    s.p_behind = std::min(below, 1.0);
    return s;
}

}  // namespace velmar::odds
