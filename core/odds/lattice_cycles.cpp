// The thresholds and moves of a case's cycles on its lattice.
#include "lattice_cycles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmar::odds {
namespace {

// Whole cents below this in size keep the doubles' error far below a cent.
constexpr std::int64_t kReach = std::int64_t{1} << 47;

// The least x in [lo, hi] for which holds(x), where holds only turns from
// false to true as x grows; hi + 1 when it never holds.
template <class Holds>
std::int64_t least(std::int64_t lo, std::int64_t hi, const Holds& holds) {
    if (!holds(hi)) return hi + 1;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (holds(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

double balance(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

}  // namespace

std::optional<LatticeCycles> LatticeCycles::of(const Rules& r, const Lattice& lattice) {
    LatticeCycles c;
    c.step_ = lattice.step;
    c.steps_ = r.steps;
    std::int64_t bottom = 0, top = 0;
    for (const auto& [low, high] : lattice.spans) {  // the grid's points in each
        const std::int64_t from = lattice.first + ceil_div(low - lattice.first, c.step_) * c.step_;
        const std::int64_t to = lattice.first + floor_div(high - lattice.first, c.step_) * c.step_;
        if (to < from) continue;
        if (c.spans_.empty()) bottom = from;
        top = to;
        c.spans_.push_back({from, static_cast<std::uint32_t>(c.places_)});
        c.places_ += static_cast<std::size_t>((to - from) / c.step_ + 1);
        if (c.places_ >= kOff) return {};
    }
    if (c.spans_.empty()) return {};
    std::int64_t placed = 0;
    for (std::size_t k = 0; k < r.steps; ++k) {
        std::int64_t cents = 0;
        if (!native::cents_of(r.placed[k], &cents) || !(r.payout[k] < static_cast<double>(kReach) / 100)) return {};
        placed += cents;
        c.placed_to_[k] = placed;
        c.placed_[k] = r.placed[k];
        c.payout_[k] = r.payout[k];
    }
    const std::int64_t largest = std::max(std::llabs(bottom), std::llabs(top)) + placed;
    if (!(largest < kReach)) return {};

    // The tests, in the play-through's own doubles, as thresholds on cents.
    c.goal_ = least(-kReach, kReach,
                    [&](std::int64_t x) { return native::short_of_target(r, balance(x)) != native::Holds::yes; });
    c.open_ = r.steps;
    for (std::size_t k = 0; k < r.steps; ++k) {
        const std::int64_t before = k ? c.placed_to_[k - 1] : 0;  // S(k-1): the start is this far above
        const std::int64_t at_step = least(-kReach, kReach, [&](std::int64_t x) {
            return native::stake_leaves_at_least_floor(r, k, balance(x)) == native::Holds::yes &&
                   native::stake_leaves_at_least_zero(r, k, balance(x)) == native::Holds::yes;
        });
        c.threshold_[k] = at_step + before;
        if (c.open_ == r.steps && !native::within_table_limit(r, k)) c.open_ = k;
        c.reach_[k] = k ? std::max(c.reach_[k - 1], c.threshold_[k]) : c.threshold_[k];
    }

    // The chances and figures, in the order a cycle's walk adds them up.
    double reach = 1, rounds = 0, staked = 0;
    c.chance_[0] = 1;
    for (std::size_t k = 0; k < r.steps; ++k) {
        rounds += reach;
        staked += reach * r.placed[k];
        c.weight_[k] = reach * kWin;
        reach *= kLoss;
        c.chance_[k + 1] = reach;
        c.rounds_[k + 1] = rounds;
        c.staked_[k + 1] = staked;
    }

    // Each step's move, where the payout's hundredths are clear of a half
    // cent by more than twice the error the doubles can make: at most
    // 2.01 × 2**-53 × (the balance's cents + the payout's).
    for (std::size_t k = 0; k < r.steps; ++k) {
        const auto [m, s] = native::decompose(r.payout[k]);
        const std::uint64_t scaled = m * 100;  // the payout's hundredths, × 2**s
        const double error = 2.01 * std::ldexp(static_cast<double>(largest) + r.payout[k] * 100, -53);
        std::int64_t rounded = 0;  // R(k)
        bool clear = true;
        if (s < 62) {
            const std::uint64_t rest = scaled & ((std::uint64_t{1} << s) - 1), half = std::uint64_t{1} << (s - 1);
            const std::uint64_t distance = rest > half ? rest - half : half - rest;
            clear = std::ldexp(static_cast<double>(distance), -s) > 2 * error;
            rounded = static_cast<std::int64_t>(scaled >> s) + (rest > half ? 1 : 0);
        }
        const std::int64_t move = rounded - c.placed_to_[k];
        c.moves_[k] = clear && move % c.step_ == 0 ? move / c.step_ : kExact;
    }
    double moving = 0;
    for (std::size_t k = 0; k < r.steps; ++k) {
        if (c.moves_[k] == kExact) {
            c.exact_steps_[c.exact_++] = k;
        } else if (c.moves_[k] != 0) {
            moving += c.weight_[k];
        }
        c.moving_[k + 1] = moving;
        const std::int64_t move = c.moves_[k] == kExact ? 0 : c.moves_[k];
        c.lowest_move_[k + 1] = std::min(c.lowest_move_[k], move);
        c.highest_move_[k + 1] = std::max(c.highest_move_[k], move);
    }
    c.uniform_ = c.spans_.size() == 1 && c.exact_ == 0;
    return c;
}

Own LatticeCycles::own(std::uint32_t place, std::size_t n) const {
    Own o;
    const std::int64_t cents = cents_at(place);
    if (n == steps_)
        o.ending = Figure::progression_end;
    else if (n == 0 && cents >= goal_)
        o.ending = Figure::goal;
    else if (cents < threshold_[n])
        o.ending = Figure::loss_limit;
    else
        o.ending = Figure::table_limit;
    o.end_balance = balance(end_cents(place, n));
    o.end_probability = chance_[n];
    o.cycle_rounds = rounds_[n];
    o.cycle_staked = staked_[n];
    o.starts = n > 0;
    o.leaving = leaving(place, n);
    return o;
}

}  // namespace velmar::odds
