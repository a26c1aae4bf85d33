// The sessions' totals: their exact set, then their chances by transforms.
#include "sessions.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>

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

double transform_bytes(double places) {
    double length = 1;
    while (length < places) length *= 2;
    return length * sizeof(std::complex<double>) + Transform::bytes(length);
}

// The chances of the places of `totals`, by transforms: the one session's
// distribution at its places, raised to the count-th power, and back; the
// list made by `list` while they are at hand.
template <class Place, class List>
void chances_by_transforms(const std::vector<std::pair<double, double>>& one, const Place& place, double places,
                           int count, const Places& totals, const List& list, Work& work) {
    std::size_t length = 1;
    while (static_cast<double>(length) < places) length <<= 1;
    Transform transform(length, work);
    Vec<std::complex<double>> a_hat(length, 0.0, Counted<std::complex<double>>(&work));
    for (std::size_t i = 0; i < one.size(); ++i) a_hat[place(i)] += one[i].second;
    transform.forward_reversed(a_hat);
    for (std::size_t k = 0; k < length; ++k) {  // a_hat[k]^count, by squaring
        double pr = 1, pi = 0, br = a_hat[k].real(), bi = a_hat[k].imag();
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
        a_hat[k] = {pr, pi};
        if (k % 1024 == 0) work.tick();
    }
    transform.inverse_from_reversed(a_hat);
    list([&](std::size_t k) { return totals.has(k) ? a_hat[k].real() / static_cast<double>(length) : 0.0; });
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
    // chances scaled to add up to 1.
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
        work.take(kept * sizeof(s.points[0]));
        s.points.reserve(kept);
        for (std::size_t k = 0; k <= top * count; ++k) {
            const double p = chance(k);
            if (p > 0)
                s.points.emplace_back(static_cast<double>(lowest * count + step * static_cast<std::int64_t>(k)) / 100,
                                      p / sum);
        }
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
        list([&](std::size_t k) { return total[k]; });
    } else {
        // The totals the sessions can give, then their chances by transforms:
        // refused at once where the transforms alone cannot fit.
        const double transforms = 4 * Places::bytes(places) + transform_bytes(places);
        if (!work.fits(transforms)) return refuse(Refusal::over_budget, transforms);
        Places a(top, work);
        for (std::size_t i = 0; i < one.size(); ++i) a.add(place(i));
        a.find_run();
        const Places totals = sums(a, count, work);
        const std::size_t listed = totals.members();
        const double needed = std::max(transform_bytes(places) + static_cast<double>(listed) * point_bytes,
                                       static_cast<double>(listed) * answer_bytes);
        if (!work.fits(needed)) return refuse(Refusal::over_budget, needed);
        chances_by_transforms(one, place, places, count, totals, list, work);
    }
    work.take(s.points.size() * static_cast<std::size_t>(work.answer_point_bytes()));
    summarize(s);
    return s;
}

}  // namespace velmar::odds
