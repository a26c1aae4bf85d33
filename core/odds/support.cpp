// Sums of sets of whole numbers, by their edges.
#include "support.hpp"

#include <algorithm>
#include <complex>
#include <utility>

#include "transform.hpp"

namespace velmar::odds {
namespace {

// Members of a window with no more than this many are shifted along the
// other window; more, and the two are summed by a transform.
constexpr std::size_t kShiftedMembers = 256;
// Words of bits moved at the most to build count·A one A at a time.
constexpr double kMovedWords = 1e9;

// The members of x below w, counted from the bottom (or, `from_top`, from
// the top down: member top - i is place i).
struct Window {
    const Places& set;
    std::size_t width;
    bool from_top;

    bool has(std::size_t i) const {
        if (i > set.top()) return false;
        return set.has(from_top ? set.top() - i : i);
    }
    std::size_t members() const {
        std::size_t count = 0;
        for (std::size_t i = 0; i < width; ++i) count += has(i);
        return count;
    }
};

// take(t) for each t below w that is the sum of a member of x and one of y
// (both windows of width w).
template <class Take>
void window_sums(const Window& x, const Window& y, Work& work, const Take& take) {
    const std::size_t w = x.width;
    const std::size_t x_members = x.members(), y_members = y.members();
    if (x_members == 0 || y_members == 0) return;
    if (std::min(x_members, y_members) <= kShiftedMembers) {
        const Window& few = x_members <= y_members ? x : y;
        const Window& other = x_members <= y_members ? y : x;
        Vec<std::uint64_t> other_bits(w / 64 + 1, 0, Counted<std::uint64_t>(&work));
        Vec<std::uint64_t> found(w / 64 + 1, 0, Counted<std::uint64_t>(&work));
        for (std::size_t i = 0; i < w; ++i)
            if (other.has(i)) other_bits[i / 64] |= std::uint64_t{1} << (i % 64);
        for (std::size_t s = 0; s < w; ++s) {
            if (!few.has(s)) continue;
            work.tick();
            // found |= other_bits << s, within w bits
            const std::size_t words = s / 64, bits = s % 64;
            for (std::size_t k = found.size(); k-- > words;) {
                std::uint64_t moved = other_bits[k - words] << bits;
                if (bits && k > words) moved |= other_bits[k - words - 1] >> (64 - bits);
                found[k] |= moved;
            }
        }
        for (std::size_t t = 0; t < w; ++t)
            if ((found[t / 64] >> (t % 64)) & 1) take(t);
        return;
    }
    // The windows' transforms, their product point by point, and back: the
    // count of each sum. A window summed with itself: its transform,
    // squared. Two: x in the real part and y in the imaginary, one transform
    // C of both, and X_k Y_k = (C_k^2 - conj(C_(n-k))^2) / 4i, taken where
    // the transform lies, k at the place of its bits reversed: there the
    // place of n - k mirrors k's within the same power of two (for a place
    // p from 2**t up to below 2**(t+1), 3 × 2**t - 1 - p; 0 and 1 are
    // their own).
    std::size_t n = 1;
    while (n < 2 * w) n <<= 1;
    Transform transform(n, work);
    Vec<std::complex<double>> c(n, 0.0, Counted<std::complex<double>>(&work));
    const bool itself = &x.set == &y.set && x.from_top == y.from_top;
    for (std::size_t i = 0; i < w; ++i) c[i] = {x.has(i) ? 1.0 : 0.0, !itself && y.has(i) ? 1.0 : 0.0};
    transform.forward_reversed(c);
    const auto square = [](std::complex<double> a) {
        return std::complex<double>(a.real() * a.real() - a.imag() * a.imag(), 2 * a.real() * a.imag());
    };
    if (itself) {
        for (std::size_t k = 0; k < n; ++k) c[k] = square(c[k]);
    } else {
        // (a^2 - conj(b)^2) / 4i
        const auto product = [&](std::complex<double> a, std::complex<double> b) {
            const std::complex<double> d = square(a) - square(std::conj(b));
            return std::complex<double>(d.imag() / 4, -d.real() / 4);
        };
        c[0] = product(c[0], c[0]);
        if (n > 1) c[1] = product(c[1], c[1]);
        for (std::size_t block = 2; block < n; block <<= 1)
            for (std::size_t p = block, q = 2 * block - 1; p < q; ++p, --q) {
                const std::complex<double> cp = c[p], cq = c[q];
                c[p] = product(cp, cq);
                c[q] = product(cq, cp);
            }
    }
    transform.inverse_from_reversed(c);
    for (std::size_t t = 0; t < w; ++t)
        if (c[t].real() / static_cast<double>(n) > 0.5) take(t);
}

// x + y: the run's sums, and each edge from the windows below them.
Places sum(const Places& x, const Places& y, Work& work) {
    Places z(x.top() + y.top(), work);
    z.add_run(x.run_first() + y.run_first(), x.run_last() + y.run_last());
    const std::size_t low = x.run_first() + y.run_first();
    window_sums({x, low, false}, {y, low, false}, work, [&](std::size_t t) { z.add(t); });
    const std::size_t high = (x.top() - x.run_last()) + (y.top() - y.run_last());
    window_sums({x, high, true}, {y, high, true}, work, [&](std::size_t t) { z.add(z.top() - t); });
    z.find_run();
    return z;
}

}  // namespace

Places::Places(std::size_t top, Work& work) : top_(top), bits_(top / 64 + 1, 0, Counted<std::uint64_t>(&work)) {}

void Places::add_moved(const Places& x, std::size_t by) {
    const std::size_t words = by / 64, bits = by % 64;
    for (std::size_t k = 0; k < x.bits_.size() && k + words < bits_.size(); ++k) {
        bits_[k + words] |= x.bits_[k] << bits;
        if (bits && k + words + 1 < bits_.size()) bits_[k + words + 1] |= x.bits_[k] >> (64 - bits);
    }
}

void Places::add_run(std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last;) {
        if (i % 64 == 0 && i + 63 <= last) {  // a whole word
            bits_[i / 64] = ~std::uint64_t{0};
            i += 64;
        } else {
            add(i++);
        }
    }
}

std::size_t Places::members() const {
    std::size_t count = 0;
    for (const std::uint64_t word : bits_)
        for (std::uint64_t w = word; w; w &= w - 1) ++count;
    return count;
}

void Places::find_run() {
    std::size_t best_first = 0, best_length = 0;
    for (std::size_t i = 0; i <= top_;) {
        if (!has(i)) {  // past the gap, a word of them at a time
            i += i % 64 == 0 && bits_[i / 64] == 0 ? 64 : 1;
            continue;
        }
        std::size_t j = i;  // past the run, likewise
        while (j <= top_) {
            if (j % 64 == 0 && j + 63 <= top_ && bits_[j / 64] == ~std::uint64_t{0})
                j += 64;
            else if (has(j))
                ++j;
            else
                break;
        }
        if (j - i > best_length) {
            best_first = i;
            best_length = j - i;
        }
        i = j;
    }
    run_first_ = best_first;
    run_last_ = best_first + (best_length ? best_length - 1 : 0);
}

double fewest_sums(std::size_t members, std::size_t top, int count) {
    if (members < 3) return static_cast<double>(members - 1) * count + 1;
    double sums = static_cast<double>(members);
    for (int h = 2; h <= count; ++h)
        sums += std::min(static_cast<double>(top), h * static_cast<double>(members - 2) + 1);
    return sums;
}

Places sums(const Places& a, int count, Work& work) {
    const std::size_t members = a.members();
    const double moved_words = static_cast<double>(members) * static_cast<double>(a.top()) * count * count / 128;
    if (members <= kShiftedMembers && moved_words <= kMovedWords) {
        Places total = a;
        for (int n = 2; n <= count; ++n) {
            Places next(total.top() + a.top(), work);
            for (std::size_t m = 0; m <= a.top(); ++m)
                if (a.has(m)) {
                    work.tick();
                    next.add_moved(total, m);
                }
            total = std::move(next);
        }
        total.find_run();
        return total;
    }
    Places power = a, total = a;
    bool started = false;  // total holds a sum yet
    for (int e = count; e > 0; e >>= 1) {
        if (e & 1) {
            total = started ? sum(total, power, work) : power;
            started = true;
        }
        if (e > 1) power = sum(power, power, work);
    }
    return total;
}

}  // namespace velmar::odds
