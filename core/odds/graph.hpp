// The cycle-start balances of a case and the wins that lead from one to
// another, as the chain's solve asks for them.
//
// On the case's lattice (lattice_cycles.hpp) nothing is stored: a balance
// is a place of the lattice, its id, and its cycle and wins are worked out
// in whole cents each time they are asked for. Off it (amounts beyond whole
// cents in a double, stakes that are not above 0, or a lattice whose spans
// missed a balance), every balance reachable from the start is explored
// once, walking its cycle in doubles (cycle.hpp), and its cycle's figures
// and wins are stored, each win in 32 bits (the balance's id, numbered as
// found, and the step won at).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "balances.hpp"
#include "budget.hpp"
#include "cycle.hpp"
#include "lattice_cycles.hpp"

namespace velmar::odds {

// The transitions, each in 32 bits: the balance's id and the step won at.
class Edges {
public:
    explicit Edges(Work* work) : edges_(work) {}

    void push(std::uint32_t to, std::size_t step) { edges_.push_back(to << 5 | static_cast<std::uint32_t>(step)); }
    std::uint32_t to(std::size_t e) const { return edges_[e] >> 5; }
    std::size_t step(std::size_t e) const { return edges_[e] & 31u; }
    std::size_t size() const { return edges_.size(); }

private:
    Blocks<std::uint32_t> edges_;
};

class Graph {
public:
    // Bytes per balance: on the lattice, the steps its cycle plays; stored,
    // at least the balance, its entry in the index, its cycle's figures and
    // where its wins begin and end (the wins are counted apart, 4 bytes
    // each).
    static constexpr double kLatticeBytes = 1;
    static constexpr double kStoredBytes =
        sizeof(double) + 2 * sizeof(std::uint32_t) + sizeof(Own) + 2 * sizeof(std::uint32_t);

    // On the lattice when `lattice` is known and its cycles can be worked
    // out in whole cents, else stored as explore() finds the balances.
    Graph(const Rules& rules, Work* work, const std::optional<Lattice>& lattice);

    // On the lattice, works out how many steps each balance's cycle plays;
    // off it, explores every balance reachable from the start. False when a
    // stake, payout or balance would not be finite.
    bool explore();
    // Gives up the lattice for the stored graph (its spans missed a balance).
    void leave_lattice();

    bool on_lattice() const { return cycles_.has_value(); }
    // Ids 0 .. size() - 1; on the lattice, in ascending balance.
    std::size_t size() const { return cycles_ ? cycles_->places() : own_.size(); }
    std::uint32_t start() const { return start_; }
    // The balance a cycle starts from.
    double balance(std::uint32_t v) const { return cycles_ ? cycles_->balance_at(v) : balances_->start(v); }

    // take(to, weight) for each win of v's cycle but those back at v itself;
    // false when one leaves the lattice.
    template <class Take>
    bool wins(std::uint32_t v, const Take& take) const {
        if (cycles_)
            return cycles_->wins(v, played_[v], [&](std::uint32_t to, std::size_t, double weight) {
                if (to != v) take(to, weight);
            });
        for (std::uint32_t e = edges_of_[v].first; e < edges_of_[v].second; ++e)
            take(edges_.to(e), win_weight_[edges_.step(e)]);
        return true;
    }
    // v's wins one at a time, as a range of indices (steps on the lattice,
    // stored wins off it), and where the i-th leads: v itself for a
    // self-return, LatticeCycles::kOff when it leaves the lattice.
    std::pair<std::uint32_t, std::uint32_t> win_range(std::uint32_t v) const {
        if (cycles_) return {0, played_[v]};
        return edges_of_[v];
    }
    std::uint32_t win_to(std::uint32_t v, std::uint32_t i) const {
        return cycles_ ? cycles_->won_at(v, i) : edges_.to(i);
    }

    // v's own cycle: its ending, figures and the chance of leaving it.
    Own own(std::uint32_t v) const { return cycles_ ? cycles_->own(v, played_[v]) : own_[v]; }
    // On the lattice: where v's cycle ends, in cents, and the chance it does.
    std::int64_t end_cents(std::uint32_t v) const { return cycles_->end_cents(v, played_[v]); }
    double end_chance(std::uint32_t v) const { return cycles_->end_chance(played_[v]); }
    std::int64_t lattice_step() const { return cycles_->step(); }
    // On a lattice whose moves are alike throughout: how far a win in the
    // first n steps moves an id down and up at the most.
    std::optional<std::pair<std::size_t, std::size_t>> move_reach(std::size_t n) const {
        return cycles_ ? cycles_->move_reach(n) : std::nullopt;
    }
    double leaving(std::uint32_t v) const { return cycles_ ? cycles_->leaving(v, played_[v]) : own_[v].leaving; }

private:
    bool explore(std::uint32_t id);

    static constexpr std::uint32_t kUnexplored = BalanceIndex::kAbsent;
    bool explored(std::uint32_t v) const { return v < edges_of_.size() && edges_of_[v].first != kUnexplored; }

    const Rules& r_;
    Work* work_;
    std::optional<Lattice> lattice_;
    std::optional<LatticeCycles> cycles_;
    Vec<std::uint8_t> played_;  // on the lattice: the steps each balance's cycle plays
    std::uint32_t start_ = 0;
    std::array<double, native::kMaxSteps> win_weight_{};
    std::optional<Balances> balances_;  // off the lattice
    Blocks<Own> own_;
    Blocks<std::pair<std::uint32_t, std::uint32_t>> edges_of_;  // where each balance's wins begin and end
    Edges edges_;
};

}  // namespace velmar::odds
