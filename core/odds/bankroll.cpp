// The bankroll's chain: the estimate, the session's chances on the grid,
// the walk a session at a time, and the figures.
#include "bankroll.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>

#include "../cents.hpp"
#include "balances.hpp"
#include "budget.hpp"
#include "cycle.hpp"
#include "estimate.hpp"
#include "transform.hpp"

namespace velmar::odds {
namespace {

constexpr double kPoint = sizeof(std::pair<double, double>);
constexpr std::int64_t kNoTarget = std::numeric_limits<std::int64_t>::max();

// A butterfly of the transforms costs about this many sums of products.
constexpr double kButterflySums = 4;
// What comes back by transforms at or below this many round-offs (of the
// window's chances' root sum of squares, which bounds the transforms' error
// in each place as the session's chances add up to 1, for each doubling of
// the length) is taken for 0.
constexpr double kRoundOffs = 4;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

std::size_t power_of_two(double at_least) {
    std::size_t n = 4;
    while (static_cast<double>(n) < at_least) n <<= 1;
    return n;
}

Bankroll refuse(Refusal why, double bytes = 0) {
    Bankroll b;
    b.refusal = why;
    b.bytes_needed = static_cast<std::size_t>(std::min(bytes, 1e18));
    return b;
}

// The bytes of the work at the most, from the case's lattice (none
// without one): the one session's, then the walk's and the list's.
std::optional<double> walk_bytes(const Rules& rules, const std::optional<Lattice>& lattice, int count,
                                 std::optional<std::int64_t> start_to_target, double answer_point_bytes) {
    const auto one = distribution_bytes(rules, lattice, 0);
    if (!one) return std::nullopt;
    const double span = lattice->final_places() - 1;  // a session's results, on the grid
    double window = span * count + 1;
    if (start_to_target) window = std::min(window, static_cast<double>(*start_to_target / lattice->step) + 1);
    const double session = (span + 1) * (sizeof(double) + sizeof(std::pair<std::size_t, double>)) +
                           std::min(lattice->balances(), span + 1) * kPoint;
    const double arrays = 2 * (window + span) * sizeof(double) + 2 * span * sizeof(double);
    const auto n = static_cast<double>(power_of_two(window / 2 + span + 1));
    const double transforms = 2 * n * sizeof(std::complex<double>) + Transform::bytes(n);
    const double list = (window + 2 * span + count) * (kPoint + answer_point_bytes);
    return std::max({*one, session + arrays + transforms, arrays + list});
}

// Bytes held by the walk for as long as this lives (a list another call made).
class Held {
public:
    Held(Work& work, std::size_t bytes) : work_(work), bytes_(bytes) { work.take(bytes); }
    ~Held() { work_.give(bytes_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    Work& work_;
    std::size_t bytes_;
};

// A session's result on the grid: its chance at each place from `low` on,
// and the places with a chance (index, chance).
struct Session {
    explicit Session(Work& work)
        : chance(Counted<double>(&work)), nonzero(Counted<std::pair<std::size_t, double>>(&work)) {}
    std::int64_t low = 0;
    Vec<double> chance;
    Vec<std::pair<std::size_t, double>> nonzero;
    std::size_t span() const { return chance.size() - 1; }
};

// The walk of the bankroll's places, a session at a time.
class Walk {
public:
    Walk(const Session& session, std::int64_t ruined_below, std::int64_t target_at, Work& work)
        : session_(session),
          lo_(ruined_below),
          target_(target_at),
          work_(work),
          window_(1, 1.0, Counted<double>(&work)),
          out_(Counted<double>(&work)),
          ruined_(static_cast<std::size_t>(std::max<std::int64_t>(-session.low, 0)), 0.0, Counted<double>(&work)),
          reached_(target_at == kNoTarget ? 0
                                          : static_cast<std::size_t>(std::max<std::int64_t>(
                                                session.low + static_cast<std::int64_t>(session.span()), 0)),
                   0.0, Counted<double>(&work)),
          a_(Counted<std::complex<double>>(&work)),
          transformed_(Counted<std::complex<double>>(&work)) {}

    // One session from every place in play; the chance ruined by it.
    double step() {
        const std::size_t w = window_.size(), span = session_.span();
        const std::int64_t out_first = first_ + session_.low;
        std::size_t in_play = 0;
        for (double p : window_) in_play += p > 0;
        const double sums = static_cast<double>(in_play) * static_cast<double>(session_.nonzero.size());
        const std::size_t n = power_of_two(static_cast<double>((w + 1) / 2 + span + 1));
        const double butterflies = static_cast<double>(n) * std::log2(static_cast<double>(n));
        out_.assign(w + span, 0.0);
        double floor = 0;
        if (sums <= kButterflySums * butterflies && sums <= work_.direct_sums()) {
            for (std::size_t j = 0; j < w; ++j) {
                work_.tick();
                const double p = window_[j];
                if (p == 0) continue;
                for (const auto& [i, q] : session_.nonzero) out_[j + i] += p * q;
            }
        } else {
            floor = by_transforms(n);
        }
        double ruined = 0;
        std::size_t first = out_.size(), last = 0;
        for (std::size_t x = 0; x < out_.size(); ++x) {
            double& p = out_[x];
            if (p <= floor) {
                p = 0;
                continue;
            }
            const std::int64_t m = out_first + static_cast<std::int64_t>(x);
            if (m < lo_) {
                ruined_[static_cast<std::size_t>(m - (lo_ + session_.low))] += p;
                ruined += p;
            } else if (m >= target_) {
                reached_[static_cast<std::size_t>(m - target_)] += p;
            } else {
                first = std::min(first, x);
                last = x;
            }
        }
        if (first > last) {
            window_.clear();
        } else {
            window_.assign(out_.begin() + static_cast<std::ptrdiff_t>(first),
                           out_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
            first_ = out_first + static_cast<std::int64_t>(first);
        }
        return ruined;
    }

    double in_play() const { return std::accumulate(window_.begin(), window_.end(), 0.0); }
    bool over() const { return window_.empty(); }
    // The transforms' memory, given back before the list is made.
    void drop_transforms() {
        transform_.reset();
        Vec<std::complex<double>>(Counted<std::complex<double>>(&work_)).swap(a_);
        Vec<std::complex<double>>(Counted<std::complex<double>>(&work_)).swap(transformed_);
        Vec<double>(Counted<double>(&work_)).swap(out_);
    }

    // Each final place with its chance, ascending: the ruined, those still
    // in play, the reached.
    template <class Visit>
    void finals(const Visit& visit) const {
        for (std::size_t i = 0; i < ruined_.size(); ++i)
            visit(lo_ + session_.low + static_cast<std::int64_t>(i), ruined_[i]);
        for (std::size_t i = 0; i < window_.size(); ++i) visit(first_ + static_cast<std::int64_t>(i), window_[i]);
        for (std::size_t i = 0; i < reached_.size(); ++i) visit(target_ + static_cast<std::int64_t>(i), reached_[i]);
    }

private:
    // out_ = the window convolved with the session, by transforms of
    // length n: the window's two halves as one complex sequence. Returns
    // the round-off at or below which a chance is taken for 0.
    double by_transforms(std::size_t n) {
        const std::size_t w = window_.size(), half = (w + 1) / 2, span = session_.span();
        if (!transform_ || transform_->length() < n) {
            transform_.reset();
            transform_ = std::make_unique<Transform>(n, work_);
        }
        if (transformed_.size() != n) {
            transformed_.assign(n, 0.0);
            for (std::size_t i = 0; i <= span; ++i) transformed_[i] = session_.chance[i];
            transform_->run(transformed_, false);
        }
        a_.assign(n, 0.0);
        for (std::size_t j = 0; j < half; ++j) a_[j] = {window_[j], j + half < w ? window_[j + half] : 0.0};
        transform_->run(a_, false);
        for (std::size_t k = 0; k < n; ++k) a_[k] *= transformed_[k];
        transform_->run(a_, true);
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t j = 0; j < half + span; ++j) {
            out_[j] += a_[j].real() * scale;
            if (j + half < out_.size()) out_[j + half] += a_[j].imag() * scale;
        }
        double squares = 0;
        for (double p : window_) squares += p * p;
        return kRoundOffs * std::numeric_limits<double>::epsilon() * std::log2(static_cast<double>(n)) *
               std::sqrt(squares);
    }

    const Session& session_;
    std::int64_t lo_, target_;
    Work& work_;
    std::int64_t first_ = 0;  // the place of window_[0]
    Vec<double> window_, out_;
    Vec<double> ruined_;                    // places lo_ + session_.low .. lo_ - 1
    Vec<double> reached_;                   // places target_ .. target_ + the session's highest - 1
    std::unique_ptr<Transform> transform_;  // its tables counted
    Vec<std::complex<double>> a_, transformed_;
};

// The smallest bankrolls whose cumulative chance reaches 5, 50 and 95 %.
void quantiles(Bankroll& b) {
    const double at[] = {0.05, 0.5, 0.95};
    double* to[] = {&b.p5, &b.p50, &b.p95};
    std::size_t next = 0;
    double cumulative = 0;
    for (const auto& [value, p] : b.points) {
        cumulative += p;
        while (next < 3 && cumulative >= at[next]) *to[next++] = value;
    }
    while (next < 3) *to[next++] = b.points.back().first;
}

Bankroll walk(const Case& c, double bankroll, int count, std::optional<double> target, Work& work,
              const Limits& limits) {
    Rules rules;
    if (const Refusal why = check(c, &rules); why != Refusal::none) return refuse(why);
    if (!std::isfinite(bankroll) || (target && !std::isfinite(*target))) return refuse(Refusal::not_finite);
    std::int64_t start = 0, b0 = 0, t = 0;
    if (!native::cents_of(c.initial_balance, &start) || !native::cents_of(bankroll, &b0) ||
        (target && !native::cents_of(*target, &t)))
        return refuse(Refusal::overflow);  // beyond whole cents in a double
    count = std::max(count, 0);
    const bool plays = b0 >= start && !(target && b0 >= t);
    if (plays) {
        const auto lattice = lattice_of(rules);
        std::optional<std::int64_t> start_to_target;
        if (target) start_to_target = t - start;
        const auto bytes = walk_bytes(rules, lattice, count, start_to_target, work.answer_point_bytes());
        if (bytes && !work.fits(*bytes)) return refuse(Refusal::over_budget, *bytes);
    }

    Bankroll b;
    b.p_ruin_by_session.assign(static_cast<std::size_t>(count), b0 < start ? 1.0 : 0.0);
    if (!plays) {
        b.points.emplace_back(static_cast<double>(b0) / 100, 1.0);
        b.p_ruin = b0 < start ? 1.0 : 0.0;
        b.p_target = target && b0 >= t ? 1.0 : 0.0;
        b.expected_final_bankroll = b.points[0].first;
        quantiles(b);
        return b;
    }

    // The one session's results, on their grid.
    Limits one_limits = limits;
    one_limits.answer_point_bytes = 0;
    Session session(work);
    std::int64_t g = 0;
    {
        const Distribution one = distribution(c, one_limits);
        if (one.refusal != Refusal::none) return refuse(one.refusal, static_cast<double>(one.bytes_needed));
        const Held held(work, one.points.size() * sizeof(one.points[0]));
        Vec<std::int64_t> results{Counted<std::int64_t>(&work)};
        results.reserve(one.points.size());
        double sum = 0;
        for (const auto& [balance, p] : one.points) {
            std::int64_t cents = 0;
            if (!native::cents_of(balance, &cents)) return refuse(Refusal::overflow);
            results.push_back(cents - start);
            sum += p;
        }
        for (std::int64_t r : results) g = std::gcd(g, r);
        if (g == 0) g = 1;
        session.low = results.front() / g;
        session.chance.assign(static_cast<std::size_t>(results.back() / g - session.low) + 1, 0.0);
        session.nonzero.reserve(results.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            const auto at = static_cast<std::size_t>(results[i] / g - session.low);
            session.chance[at] = one.points[i].second / sum;
            session.nonzero.emplace_back(at, session.chance[at]);
        }
    }
    const std::int64_t lo = ceil_div(start - b0, g);  // places below are ruined
    const std::int64_t top = target ? ceil_div(t - b0, g) : kNoTarget;
    Walk chain(session, lo, top, work);
    double ruined = 0;
    for (int k = 0; k < count && !chain.over(); ++k) {
        b.expected_sessions += chain.in_play();
        ruined += chain.step();
        b.p_ruin_by_session[static_cast<std::size_t>(k)] = std::min(ruined, 1.0);
        for (int later = k + 1; later < count && chain.over(); ++later)
            b.p_ruin_by_session[static_cast<std::size_t>(later)] = std::min(ruined, 1.0);
    }
    chain.drop_transforms();

    // The list, judged by its true length before it is made.
    std::size_t kept = 0;
    chain.finals([&](std::int64_t, double p) { kept += p > 0; });
    const double point_bytes = kPoint, answer_bytes = point_bytes + work.answer_point_bytes();
    const double list = static_cast<double>(kept) * point_bytes;
    if (!work.fits(list) || static_cast<double>(kept) * answer_bytes > static_cast<double>(work.room()))
        return refuse(Refusal::over_budget, static_cast<double>(kept) * answer_bytes);
    work.take(kept * sizeof(b.points[0]));
    b.points.reserve(kept);
    chain.finals([&](std::int64_t m, double p) {
        if (p > 0) b.points.emplace_back(static_cast<double>(b0 + g * m) / 100, p);
    });
    const double objects = static_cast<double>(kept) * work.answer_point_bytes();
    if (!work.fits(objects)) return refuse(Refusal::over_budget, objects + list);
    work.take(static_cast<std::size_t>(std::ceil(objects)));

    const double start_value = static_cast<double>(start) / 100;
    for (const auto& [value, p] : b.points) {
        if (value < start_value) b.p_ruin += p;
        if (target && value >= static_cast<double>(t) / 100) b.p_target += p;
        b.expected_final_bankroll += p * value;
    }
    b.p_ruin = std::min(b.p_ruin, 1.0);
    b.p_target = std::min(b.p_target, 1.0);
    if (count > 0) b.p_ruin_by_session.back() = b.p_ruin;
    quantiles(b);
    return b;
}

}  // namespace

Bankroll bankroll(const Case& c, double bankroll, int count, std::optional<double> target, const Limits& limits) {
    return within<Bankroll>(limits, [&](Work& work) { return walk(c, bankroll, count, target, work, limits); });
}

}  // namespace velmar::odds
