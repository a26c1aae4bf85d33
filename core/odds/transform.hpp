// Fast Fourier transforms of a power-of-two length: in place, radix 2,
// the bits of the index reversed first; each twiddle factor worked out
// once, from its own angle (no drift along a row), into a table of half
// the length that every stage reads. The work's poll is asked every so
// many butterflies, so that Ctrl-C stops even the longest transform.
#pragma once

#include <complex>
#include <cstddef>

#include "budget.hpp"

namespace velmar::odds {

class Transform {
public:
    // For `length`, a power of two.
    Transform(std::size_t length, Work& work);

    std::size_t length() const { return length_; }
    // a <- its transform, for a power of two up to length() in size;
    // `inverse` with the conjugate factors, without the 1/size.
    void run(Vec<std::complex<double>>& a, bool inverse) const;

    // Bytes of a transform of `length`: the table of factors.
    static double bytes(double length) { return length / 2 * sizeof(std::complex<double>); }

private:
    Work& work_;
    std::size_t length_;
    Vec<std::complex<double>> twiddles_;  // exp(-2 pi i k / length), k < length / 2
};

}  // namespace velmar::odds
