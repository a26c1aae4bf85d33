// The sessions' totals: their exact set, then their chances by transforms.
#include "sessions.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <optional>

#include "support.hpp"
#include "transform.hpp"

namespace velmar::odds {
namespace {

// p_behind and the quantiles of s.points.
void summarize(Sessions& s) {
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
}

Sessions refuse(Refusal why, double bytes = 0) {
    Sessions s;
    s.refusal = why;
    s.bytes_needed = static_cast<std::size_t>(std::min(bytes, 1e18));
    return s;
}

}  // namespace

// The length of the transforms for `places` totals: a power of two, 4 at the least.
std::size_t transform_length(double places) {
    std::size_t length = 4;
    while (static_cast<double>(length) < places) length <<= 1;
    return length;
}

double transform_bytes(double places) {
    const auto length = static_cast<double>(transform_length(places));
    return length / 2 * sizeof(std::complex<double>) + Transform::bytes(length);
}

namespace {

// k's lowest `bits` bits in reverse order.
std::size_t reversed(std::size_t k, unsigned bits) {
    std::uint64_t r = 0;
    for (int byte = 0; byte < 8; ++byte, k >>= 8) {
        std::uint64_t b = k & 0xFF;
        b = (b & 0xF0) >> 4 | (b & 0x0F) << 4;
        b = (b & 0xCC) >> 2 | (b & 0x33) << 2;
        b = (b & 0xAA) >> 1 | (b & 0x55) << 1;
        r = r << 8 | b;
    }
    return static_cast<std::size_t>(r >> (64 - bits));
}

// z^count, by squaring.
std::complex<double> power(std::complex<double> z, int count) {
    double pr = 1, pi = 0, br = z.real(), bi = z.imag();
    for (int e = count; e > 0; e >>= 1) {
        if (e & 1) {
            const double r = pr * br - pi * bi;
            pi = pr * bi + pi * br;
            pr = r;
        }
        const double r = br * br - bi * bi;
        bi = 2 * br * bi;
        br = r;
    }
    return {pr, pi};
}

}  // namespace

// The count-th power of a real sequence x of `length` under convolution,
// by transforms of half the length: `a` holds z, z[m] = x[2m] + i x[2m+1],
// and is transformed (its transform Z left at the places of the index's
// bits reversed); the real sequence's transform, X[k] = E[k] + W^k O[k]
// (E and O those of its even and odd places: E[k] = (Z[k] + conj Z[h-k]) / 2,
// O[k] = (Z[k] - conj Z[h-k]) / 2i, W = exp(-2 pi i / length), h = length / 2),
// is untangled two places at a time, k with h - k, raised to the count-th
// power, and tangled back the same way into the transform of the result's
// z, which goes back; `a` then holds the result, times h, as z held x.
//
// Where Z lies, k at place rev(k), the place of h - k is a mirror image of
// k's within the same power of two: for a place p from 2**t up to below
// 2**(t+1), 3 × 2**t - 1 - p. So the pairs are taken block by block from
// both ends, in order; the factor W^k of each, from two short tables
// (W^k = W^(k - k mod s) × W^(k mod s), s about the root of the length).
void power_by_transforms(Vec<std::complex<double>>& a, int count, Transform& transform, Work& work) {
    const std::size_t h = a.size(), length = 2 * h;
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < h) ++bits;
    std::size_t s = 1;
    while (s * s < length) s <<= 1;
    Vec<std::complex<double>> low(s, 0.0, Counted<std::complex<double>>(&work));
    Vec<std::complex<double>> high(length / s, 0.0, Counted<std::complex<double>>(&work));
    const double angle = -2 * std::acos(-1.0) / static_cast<double>(length);
    for (std::size_t m = 0; m < low.size(); ++m) low[m] = std::polar(1.0, angle * static_cast<double>(m));
    for (std::size_t m = 0; m < high.size(); ++m) high[m] = std::polar(1.0, angle * static_cast<double>(m * s));
    const auto factor = [&](std::size_t k) { return high[k / s] * low[k % s]; };
    transform.forward_reversed(a);
    const std::complex<double> i(0, 1);
    {  // k = 0, with h: X[0] and X[h] are real
        const std::complex<double> z = a[0];
        const double p0 = power(z.real() + z.imag(), count).real(), ph = power(z.real() - z.imag(), count).real();
        a[0] = {(p0 + ph) / 2, (p0 - ph) / 2};
    }
    for (std::size_t block = 1; block < h; block <<= 1)
        for (std::size_t at_k = block, at_j = 2 * block - 1; at_k <= at_j; ++at_k, --at_j) {
            if (at_k % 1024 == 0) work.tick();
            const std::size_t k = reversed(at_k, bits), j = h - k;
            const std::complex<double> zk = a[at_k], zj = a[at_j];
            const std::complex<double> wk = factor(k), wj = factor(j);
            const std::complex<double> xk = (zk + std::conj(zj)) / 2.0 - i * wk * (zk - std::conj(zj)) / 2.0;
            const std::complex<double> xj = (zj + std::conj(zk)) / 2.0 - i * wj * (zj - std::conj(zk)) / 2.0;
            const std::complex<double> pk = power(xk, count), pj = power(xj, count);
            a[at_k] = (pk + std::conj(pj)) / 2.0 + i * std::conj(wk) * (pk - std::conj(pj)) / 2.0;
            a[at_j] = (pj + std::conj(pk)) / 2.0 + i * std::conj(wj) * (pj - std::conj(pk)) / 2.0;
        }
    transform.inverse_from_reversed(a);
}

// The chances of the places of `totals`, by transforms: the one session's
// distribution at its places, raised to the count-th power, and back; the
// list made by `list` while they are at hand.
template <class Place, class List>
bool chances_by_transforms(const std::vector<std::pair<double, double>>& one, const Place& place, double places,
                           int count, const Places& totals, const List& list, Work& work) {
    const std::size_t length = transform_length(places);
    Transform transform(length, work);
    Vec<std::complex<double>> a(length / 2, 0.0, Counted<std::complex<double>>(&work));
    for (std::size_t i = 0; i < one.size(); ++i) {
        const std::size_t at = place(i);
        if (at % 2 == 0)
            a[at / 2] += std::complex<double>(one[i].second, 0);
        else
            a[at / 2] += std::complex<double>(0, one[i].second);
    }
    power_by_transforms(a, count, transform, work);
    const auto h = static_cast<double>(length / 2);
    return list([&](std::size_t k) {
        if (!totals.has(k)) return 0.0;
        return (k % 2 == 0 ? a[k / 2].real() : a[k / 2].imag()) / h;
    });
}

Sessions convolve(const std::vector<std::pair<double, double>>& one, double start, int count, Work& work) {
    Sessions s;
    Vec<std::int64_t> cents{Counted<std::int64_t>(&work)};
    cents.reserve(one.size());
    for (const auto& point : one) {
        if (!(std::fabs(point.first) < 1e13) || !(std::fabs(start) < 1e13))
            return refuse(Refusal::overflow);  // beyond whole cents in a double
        cents.push_back(static_cast<std::int64_t>(std::round(point.first * 100) - std::round(start * 100)));
        s.expected_result += point.second * (point.first - start);
    }
    s.expected_result *= count;
    const std::int64_t lowest = cents.front();
    std::int64_t step = 0;
    for (std::int64_t x : cents) step = std::gcd(step, x - lowest);
    if (step == 0) step = 1;
    const auto place = [&](std::size_t i) { return static_cast<std::size_t>((cents[i] - lowest) / step); };
    const std::size_t top = place(one.size() - 1);  // L
    const double places = static_cast<double>(top) * count + 1;
    const double point_bytes = sizeof(s.points[0]), answer_bytes = point_bytes + work.answer_point_bytes();
    // The list of the totals at the places `chance` gives above 0, their
    // chances scaled to add up to 1; false, with the bytes it would need,
    // where it cannot fit beside what is held now, or alone with the
    // caller's objects for it.
    double needed = 0;
    const auto list = [&](const auto& chance) {
        double sum = 0;
        std::size_t kept = 0;
        for (std::size_t k = 0; k <= top * count; ++k) {
            const double p = chance(k);
            if (p > 0) {
                sum += p;
                ++kept;
            }
        }
        const double points = static_cast<double>(kept) * point_bytes;
        if (!work.fits(points) || static_cast<double>(kept) * answer_bytes > static_cast<double>(work.room())) {
            needed = std::max(points, static_cast<double>(kept) * answer_bytes);
            return false;
        }
        work.take(kept * sizeof(s.points[0]));
        s.points.reserve(kept);
        for (std::size_t k = 0; k <= top * count; ++k) {
            const double p = chance(k);
            if (p > 0)
                s.points.emplace_back(static_cast<double>(lowest * count + step * static_cast<std::int64_t>(k)) / 100,
                                      p / sum);
        }
        return true;
    };

    if (count == 1 || static_cast<double>(one.size()) * places * count / 2 <= work.direct_sums()) {
        // Few enough: one session's results convolved in, count - 1 times,
        // each chance a sum of products (no round-off worth the name).
        if (!work.fits(places * (2 * sizeof(double) + answer_bytes)))
            return refuse(Refusal::over_budget, places * (2 * sizeof(double) + answer_bytes));
        Vec<double> total(top + 1, 0.0, Counted<double>(&work)), next{Counted<double>(&work)};
        for (std::size_t i = 0; i < one.size(); ++i) total[place(i)] = one[i].second;
        for (int n = 2; n <= count; ++n) {
            next.assign(total.size() + top, 0.0);
            for (std::size_t j = 0; j < total.size(); ++j) {
                work.tick();
                if (total[j] == 0) continue;
                for (std::size_t i = 0; i < one.size(); ++i) next[j + place(i)] += total[j] * one[i].second;
            }
            total.swap(next);
        }
        if (!list([&](std::size_t k) { return total[k]; })) return refuse(Refusal::over_budget, needed);
    } else {
        // The totals the sessions can give, then their chances by transforms.
        // The list holds a total of the set at the most, and half of them at
        // the least: those whose chance the transforms resolve, and of the
        // others, whose chance comes back as round-off above 0 or below
        // alike, about half. Refused at once where the transforms cannot fit,
        // or half of as many totals as the set holds at the least (below);
        // then where half of the set cannot; judged by its true length after
        // the transforms.
        const auto refused_for = [&](double totals) -> std::optional<double> {
            const double half = totals / 2;
            const double least = std::max(transform_bytes(places) + half * point_bytes, half * answer_bytes);
            if (work.fits(least + 4 * Places::bytes(places))) return std::nullopt;
            return least;
        };
        if (const auto bytes = refused_for(fewest_sums(one.size(), top, count)))
            return refuse(Refusal::over_budget, *bytes);
        Places a(top, work);
        for (std::size_t i = 0; i < one.size(); ++i) a.add(place(i));
        a.find_run();
        const Places totals = sums(a, count, work);
        if (const auto bytes = refused_for(static_cast<double>(totals.members())))
            return refuse(Refusal::over_budget, *bytes);
        if (!chances_by_transforms(one, place, places, count, totals, list, work))
            return refuse(Refusal::over_budget, needed + transform_bytes(places));
    }
    const double objects = static_cast<double>(s.points.size()) * work.answer_point_bytes();
    if (!work.fits(objects))
        return refuse(Refusal::over_budget, objects + static_cast<double>(s.points.size()) * point_bytes);
    work.take(static_cast<std::size_t>(std::ceil(objects)));
    summarize(s);
    return s;
}

}  // namespace velmar::odds
