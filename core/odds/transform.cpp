// The radix-2 transform and its table of factors.
#include "transform.hpp"

#include <cmath>
#include <utility>

namespace velmar::odds {

Transform::Transform(std::size_t length, Work& work)
    : work_(work), length_(length), twiddles_(length / 2, 0.0, Counted<std::complex<double>>(&work)) {
    const double pi = std::acos(-1.0);
    for (std::size_t k = 0; k < twiddles_.size(); ++k) {
        work.tick();
        twiddles_[k] = std::polar(1.0, -2 * pi * static_cast<double>(k) / static_cast<double>(length));
    }
}

void Transform::run(Vec<std::complex<double>>& a, bool inverse) const {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
        work_.tick();
    }
    for (std::size_t half = 1; half < n; half <<= 1) {
        const std::size_t stride = length() / (2 * half);  // the table's step at this stage
        for (std::size_t i = 0; i < n; i += 2 * half) {
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<double> w = inverse ? std::conj(twiddles_[k * stride]) : twiddles_[k * stride];
                const std::complex<double> u = a[i + k], v = a[i + k + half] * w;
                a[i + k] = u + v;
                a[i + k + half] = u - v;
                work_.tick();
            }
        }
    }
}

}  // namespace velmar::odds
