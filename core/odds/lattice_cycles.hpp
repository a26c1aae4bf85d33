// Every cycle of a case whose balances lie on its lattice, in whole cents,
// worked out from the cycle's start as it is asked for: nothing is stored
// for a balance.
//
// On the lattice every balance is a whole number of cents C, held as the
// double nearest C / 100 (round(x, 2) gives that), and every stake placed
// is one too. The difference of two such doubles, each below 2**47 cents,
// is within 2**-52 × 2**48 = 1/16 of a cent of the exact difference, so
// rounding it to cents gives the exact difference: losing a stake P from
// C leaves C - P cents, exactly as the play-through computes it. So a cycle
// from C is at C - S(k-1) cents before the spin at step k (S(k) the stakes
// placed up to step k).
//
// The tests before that spin compare doubles of C - S(k-1) cents, and each
// holds from some number of cents on (or up to it, the goal): a double of
// more cents is never smaller, and subtracting the stake keeps the order.
// So each test is a threshold on C, found once by bisection with the very
// tests the play-through makes, and a cycle plays the steps up to the first
// whose threshold C does not reach: its length, found by bisection over the
// running maximum of the thresholds.
//
// A win at step k credits the payout to C - S(k) cents and rounds: the
// cents of (C - S(k)) / 100 + payout, which are C - S(k) + R(k), R(k) the
// payout's cents rounded, unless the payout's hundredths lie so near a half
// cent that the doubles' error (at most about 2**-51 × the cents involved)
// can tip the rounding. Those steps are rounded as the play-through rounds
// them, balance by balance; every other step moves a cycle start by the
// same number of lattice places.
//
// The lattice's points within its spans are the balances' ids, its places,
// numbered in ascending balance: within one span place i + 1 is `step`
// cents above place i. Where the spans are one (the usual case) a win that
// moves every start alike moves every place alike; across spans a win's
// place is looked up by its cents.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "../cents.hpp"
#include "balances.hpp"
#include "cycle.hpp"

namespace velmar::odds {

class LatticeCycles {
public:
    static constexpr std::uint32_t kOff = 0xFFFFFFFFu;  // a balance off the lattice's places

    // The case's cycles on `lattice`, or nothing when its amounts are too
    // large for the whole cents above (2**47 cents and more).
    static std::optional<LatticeCycles> of(const Rules& r, const Lattice& lattice);

    std::size_t places() const { return places_; }
    std::uint32_t place_of(std::int64_t cents) const {
        std::size_t s = 0;
        if (spans_.size() > 1)  // the last span starting at or below `cents`
            while (s + 1 < spans_.size() && spans_[s + 1].cents <= cents) ++s;
        const std::int64_t offset = cents - spans_[s].cents;
        if (offset < 0 || (step_ != 1 && offset % step_ != 0)) return kOff;
        const auto place = static_cast<std::uint64_t>(offset / step_) + spans_[s].place;
        const std::uint64_t end = s + 1 < spans_.size() ? spans_[s + 1].place : places_;
        return place < end ? static_cast<std::uint32_t>(place) : kOff;
    }
    std::int64_t cents_at(std::uint32_t place) const {
        std::size_t s = 0;
        while (s + 1 < spans_.size() && spans_[s + 1].place <= place) ++s;
        return spans_[s].cents + static_cast<std::int64_t>(place - spans_[s].place) * step_;
    }
    double balance_at(std::uint32_t place) const { return static_cast<double>(cents_at(place)) / 100.0; }

    // How many steps the cycle from `cents` plays (a stake placed at each).
    std::size_t played(std::int64_t cents) const {
        if (cents >= goal_) return 0;
        return static_cast<std::size_t>(std::upper_bound(reach_.begin(), reach_.begin() + open_, cents) -
                                        reach_.begin());
    }

    // The place a win at step k of the cycle from `place` leads to (place
    // itself for a self-return), or kOff when it leaves the lattice's
    // places (its spans missed a balance).
    std::uint32_t won_at(std::uint32_t place, std::size_t k) const {
        const std::int64_t moved = static_cast<std::int64_t>(place) + moves_[k];
        if (uniform_)
            return moved >= 0 && moved < static_cast<std::int64_t>(places_) ? static_cast<std::uint32_t>(moved) : kOff;
        return won_apart(place, k);
    }
    // Where one span and moves alike throughout: the farthest a win at one
    // of the first n steps moves a start down (as a number of places, 0 or
    // more) and up; else nothing.
    std::optional<std::pair<std::size_t, std::size_t>> move_reach(std::size_t n) const {
        if (!uniform_) return std::nullopt;
        return std::make_pair(static_cast<std::size_t>(-lowest_move_[n]), static_cast<std::size_t>(highest_move_[n]));
    }
    double weight(std::size_t k) const { return weight_[k]; }

    // take(place, step, weight) for each win of the cycle from `place`, of
    // n = played() steps, in step order, self-returns included; false when
    // a win leaves the lattice's places.
    template <class Take>
    bool wins(std::uint32_t place, std::size_t n, const Take& take) const {
        const auto from = static_cast<std::int64_t>(place);
        if (uniform_ && from + lowest_move_[n] >= 0 && from + highest_move_[n] < static_cast<std::int64_t>(places_)) {
            // One span, every move alike, all within it: the places' own arithmetic.
            for (std::size_t k = 0; k < n; ++k) take(static_cast<std::uint32_t>(from + moves_[k]), k, weight_[k]);
            return true;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t to = won_at(place, k);
            if (to == kOff) return false;
            take(to, k, weight_[k]);
        }
        return true;
    }

    // The chance of leaving `place` by anything but a win back at it (a
    // self-return): its wins elsewhere and its ending.
    double leaving(std::uint32_t place, std::size_t n) const {
        double leaving = moving_[n];
        for (std::size_t e = 0; e < exact_ && exact_steps_[e] < n; ++e)
            if (won_at(place, exact_steps_[e]) != place) leaving += weight_[exact_steps_[e]];
        return leaving + chance_[n];
    }

    // The cycle's own ending and figures, `leaving` as above.
    Own own(std::uint32_t place, std::size_t n) const;
    // Where it ends, in cents, and the chance that it does (rather than win).
    std::int64_t end_cents(std::uint32_t place, std::size_t n) const {
        return cents_at(place) - (n ? placed_to_[n - 1] : 0);
    }
    double end_chance(std::size_t n) const { return chance_[n]; }
    std::int64_t step() const { return step_; }

private:
    static constexpr std::int64_t kExact = INT64_MIN;  // a move rounded balance by balance

    LatticeCycles() = default;

    // won_at() across spans, or rounded balance by balance.
    std::uint32_t won_apart(std::uint32_t place, std::size_t k) const {
        if (moves_[k] == kExact) return place_of(won_exactly(cents_at(place), k));
        return place_of(cents_at(place) + moves_[k] * step_);
    }

    std::int64_t won_exactly(std::int64_t cents, std::size_t k) const {
        const double after = static_cast<double>(cents - placed_to_[k]) / 100.0;
        std::int64_t won = 0;
        native::cents_of(after + payout_[k], &won);  // within 2**46: the amounts are far below
        return won;
    }

    // Each span's lowest point, in cents, and its place.
    struct Span {
        std::int64_t cents;
        std::uint32_t place;
    };
    std::vector<Span> spans_;  // ascending
    bool uniform_ = false;     // one span, and no move rounded balance by balance
    std::int64_t step_ = 1;
    std::size_t places_ = 0;
    std::int64_t goal_ = 0;                                    // from these cents on the goal is reached
    std::size_t steps_ = 0;                                    // of the progression
    std::size_t open_ = 0;                                     // the steps before the first the table refuses
    std::array<std::int64_t, native::kMaxSteps> reach_{};      // the least start that plays steps 0 .. k
    std::array<std::int64_t, native::kMaxSteps> threshold_{};  // the least start that passes step k's tests
    std::array<std::int64_t, native::kMaxSteps> placed_to_{};  // S(k), in cents
    std::array<std::int64_t, native::kMaxSteps> moves_{};      // places a win at step k moves, or kExact
    std::array<double, native::kMaxSteps> payout_{};
    std::array<double, native::kMaxSteps> placed_{};
    std::array<double, native::kMaxSteps> weight_{};      // the chance of a win at step k, from the start
    std::array<double, native::kMaxSteps + 1> chance_{};  // of playing k steps and losing them all
    std::array<double, native::kMaxSteps + 1> rounds_{};  // the expected rounds of a cycle of k steps
    std::array<double, native::kMaxSteps + 1> staked_{};  // and its expected stakes
    // Of the first k steps: the chance of a win that moves alike from every
    // start and not by 0, and the lowest and highest such moves.
    std::array<double, native::kMaxSteps + 1> moving_{};
    std::array<std::int64_t, native::kMaxSteps + 1> lowest_move_{}, highest_move_{};
    std::array<std::size_t, native::kMaxSteps> exact_steps_{};  // the steps rounded balance by balance
    std::size_t exact_ = 0;
};

}  // namespace velmar::odds
