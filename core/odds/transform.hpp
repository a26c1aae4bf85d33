// Fast Fourier transforms of a power-of-two length: in place, radix 2,
// the bits of the index reversed first; each twiddle factor worked out
// once, from its own angle (no drift along a row), into a table of half
// the length, and each stage's factors copied from it into one stretch
// (a quarter of the length at most) before the stage. The work's poll is
// asked every so many butterflies, so that Ctrl-C stops even the longest
// transform.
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
    // exp(-2 pi i k / length()), k below length() / 2.
    std::complex<double> factor(std::size_t k) const { return twiddles_[k]; }
    // a <- its transform, for a power of two up to length() in size;
    // `inverse` with the conjugate factors, without the 1/size.
    void run(Vec<std::complex<double>>& a, bool inverse);
    // The same in two halves that leave out the reversal of the bits:
    // forward, with the transform left at the places of the index's bits
    // reversed (so for what treats each point alike: a power), and back
    // from there.
    void forward_reversed(Vec<std::complex<double>>& a);
    void inverse_from_reversed(Vec<std::complex<double>>& a);

    // Bytes of a transform of `length`: the table of factors and a stage's.
    static double bytes(double length) { return length * 3 / 4 * sizeof(std::complex<double>); }

private:
    const std::complex<double>* factors(std::size_t half);

    Work& work_;
    std::size_t length_;
    Vec<std::complex<double>> twiddles_;  // exp(-2 pi i k / length), k < length / 2
    Vec<std::complex<double>> stage_;     // one stage's, side by side
};

}  // namespace velmar::odds
