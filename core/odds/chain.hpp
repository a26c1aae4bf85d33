// Any case, with every transition stored: the graph of cycle-start
// balances, its groups, and the flow through them from the start.
//
// Every balance is explored once (its own cycle walked, each win stored as
// a transition to the balance it leads to, in 32 bits). The balances then
// split into groups that lead to one another (strongly connected
// components, found by Tarjan's algorithm without recursion, each completed
// after every group it leads to), and the groups are taken forward from the
// start's: for each balance v, y_v, the expected number of cycles started
// there over the probability of leaving it (1 - r), so that y_v times a
// cycle's probability of an ending, or of a win, is what flows there. Within
// a group,
//
//     leaving_v y_v - sum over u in the group of w_uv y_u = what arrives from outside,
//
// the transpose of the system for the answers. Ordered by balance it is
// banded (wins move the balance little against the whole range), and
// diagonally dominant (every cycle ends with some probability): a group of
// one is solved at once, a larger one by the band solver (band_solver.hpp)
// or by sweeps in ascending balance (sweeps.hpp); settle() picks. The figures
// are then each balance's own cycle's, weighted by its y, and the final
// balances each balance's ending, weighted alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "balances.hpp"
#include "band_solver.hpp"
#include "budget.hpp"
#include "cycle.hpp"
#include "sweeps.hpp"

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

class Chain {
public:
    // Multiply-adds of one group's elimination (BandSolver::work) above
    // which the sweeps take it.
    static constexpr double kMaxWork = 1e10;
    // One round of sweeps before an elimination: at most this many times
    // the group's entries.
    static constexpr double kSweepsFirst = 0.5;

    Chain(const Rules& rules, Work* work, const std::optional<Lattice>& lattice);

    // Explores every balance, finds the groups and takes them forward.
    Refusal solve();

    // The figures, once solved.
    Answer odds() const;
    // Every final balance with its probability, ascending, equal balances
    // merged, once solved.
    void final_balances(std::vector<std::pair<double, double>>* points) const;

private:
    class GroupView;

    bool explore(std::uint32_t id);
    void find_groups();
    Refusal forward();
    Refusal settle(std::uint32_t begin, std::uint32_t end, Vec<double>& arrived);

    static constexpr std::uint32_t kUnexplored = BalanceIndex::kAbsent;
    bool explored(std::uint32_t v) const { return v < edges_of_.size() && edges_of_[v].first != kUnexplored; }
    std::uint32_t edges_begin(std::uint32_t v) const { return edges_of_[v].first; }
    std::uint32_t edges_end(std::uint32_t v) const { return edges_of_[v].second; }
    double weight(std::size_t e) const { return win_weight_[edges_.step(e)]; }
    std::size_t groups() const { return group_end_.size(); }
    std::uint32_t group_begin(std::size_t g) const { return g ? group_end_[g - 1] : 0; }
    bool inside(std::uint32_t u, std::uint32_t group) const { return group_[u] == group; }

    const Rules& r_;
    Work* work_;
    std::optional<Balances> balances_;  // while the balances are explored and grouped
    std::array<double, native::kMaxSteps> win_weight_{};
    Blocks<Own> own_;
    Blocks<std::pair<std::uint32_t, std::uint32_t>> edges_of_;  // where each balance's transitions begin and end
    Edges edges_;
    Vec<std::uint32_t> members_;    // every group's members, ascending, group after group
    Vec<std::uint32_t> group_end_;  // where each group's members end
    Vec<std::uint32_t> group_;      // each balance's group
    Vec<std::uint32_t> position_;   // and its position there
    Vec<double> y_;
    BandSolver band_solver_;
    Sweeps sweeps_;
};

}  // namespace velmar::odds
