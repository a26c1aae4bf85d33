// The chain of cycle-start balances (graph.hpp), its groups, and the flow
// through them from the start.
//
// The balances split into groups that lead to one another (strongly
// connected components, found by Tarjan's algorithm without recursion from
// the start, so only the balances it reaches; each group completed after
// every group it leads to), and the groups are taken forward from the
// start's: for each balance v, y_v, the expected number of cycles started
// there over the probability of leaving it (1 - r), so that y_v times a
// cycle's probability of an ending, or of a win, is what flows there.
// Within a group,
//
//     leaving_v y_v - sum over u in the group of w_uv y_u = what arrives from outside,
//
// the transpose of the system for the answers. Ordered by balance it is
// banded (wins move the balance little against the whole range), and
// diagonally dominant (every cycle ends with some probability): a group of
// one is solved at once (every group, where no win leads back), a larger
// one by the band solver (band_solver.hpp) or by sweeps in ascending
// balance (sweeps.hpp); settle() picks. The figures are then each balance's
// own cycle's, weighted by its y, and the final balances each balance's
// ending, weighted alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "balances.hpp"
#include "band_solver.hpp"
#include "budget.hpp"
#include "cycle.hpp"
#include "graph.hpp"
#include "sweeps.hpp"

namespace velmar::odds {

class Chain {
public:
    // Multiply-adds of one group's elimination (BandSolver::work) above
    // which the sweeps take it.
    static constexpr double kMaxWork = 1e10;
    // One round of sweeps before an elimination: at most this many times
    // the group's entries.
    static constexpr double kSweepsFirst = 0.5;

    // Bytes per balance of the chain's own tables at the most at once (the
    // graph's are apart). While the groups are found: its group, position,
    // member entry, order and low (4 bytes each), whether it is on the
    // stack, and at the deepest a stack entry and a frame of the search (4
    // and 12). While they are taken forward: its group, position and member
    // entry, its y, what arrives and the copy of it kept for an elimination
    // (8 each), and U's row and right-hand side in its group's elimination
    // (a narrow side of 3: 5 × 8).
    static constexpr double kGroupingBytes = 5 * 4 + 1 + 4 + 12;
    static constexpr double kForwardBytes = 3 * 4 + 3 * 8 + 5 * 8;
    static constexpr double kBytes = kGroupingBytes > kForwardBytes ? kGroupingBytes : kForwardBytes;

    Chain(const Rules& rules, Work* work, const std::optional<Lattice>& lattice);

    // Finds the groups and takes them forward (off the lattice, once every
    // balance is explored).
    Refusal solve();

    // The figures, once solved.
    Answer odds() const;
    // Every final balance with its probability, ascending, equal balances
    // merged, once solved; its bytes are taken from the work's budget.
    void final_balances(std::vector<std::pair<double, double>>* points) const;

private:
    class GroupView;

    void lattice_final_balances(std::vector<std::pair<double, double>>* points) const;
    bool find_groups();
    Refusal forward();
    Refusal settle(std::uint32_t begin, std::uint32_t end, Vec<double>& arrived);

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::size_t groups() const { return group_end_.size(); }
    std::uint32_t group_begin(std::size_t g) const { return g ? group_end_[g - 1] : 0; }
    bool inside(std::uint32_t u, std::uint32_t group) const { return group_[u] == group; }

    Work* work_;
    Graph graph_;
    Vec<std::uint32_t> members_;    // every group's members, ascending, group after group
    Vec<std::uint32_t> group_end_;  // where each group's members end
    Vec<std::uint32_t> group_;      // each balance's group (kNone: not reached)
    Vec<std::uint32_t> position_;   // and its position there
    Vec<double> y_;
    BandSolver band_solver_;
    Sweeps sweeps_;
};

}  // namespace velmar::odds
