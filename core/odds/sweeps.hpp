// A group's flow by sweeps: a Gauss-Seidel pass over the equations of the
// flow, in the group's order, again and again until what still moves is
// negligible.
//
// The equations are those of band_solver.hpp, d_j y_j - sum_i w_ji y_i = b_j,
// read as a flow: what arrives at a node (b, at first) is divided by its
// diagonal and added to its y, and that share times each weight moves on to
// the node the entry leads to. A sweep visits every node of the group once;
// what a node pushes to nodes after it is taken within the same sweep, what
// it pushes back to nodes before it waits for the next. So where most of
// the weight leads forward in the order, a few sweeps settle it; where much
// leads back, many.
//
// The group is given as a view:
//     g.size()            m, the nodes in the order they are swept
//     g.member(i)         node i's index into `arrived` and `y`
//     g.diagonal(i)       d_i
//     g.transitions(i)    what visiting node i costs (its entries, counted
//                         for the patience, those leaving the group included)
//     g.flow(i, take)     take(index, w) for each entry of node i within the
//                         group, with the index of the node it leads to
// `arrived` holds what has arrived at each node and is not yet moved on (b,
// at first), `y` what has been taken; both are indexed as member() says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "budget.hpp"

namespace velmar::odds {

struct Sweeps {
    // The sweeps stop once what still moves after a sweep is at most this
    // share of what entered the group.
    double settled = 1e-17;
    // Rounds at the most before the sweeps give up (unsettled).
    std::size_t max_rounds = 100'000;

    // Runs the sweeps on group `g`: none once settled (what is left in
    // `arrived` for the group is dropped: too little to move any figure),
    // unsettled once they have visited more than `patience` transitions
    // (before a round) or run max_rounds rounds.
    template <class Group>
    Refusal run(const Group& g, double* arrived, double* y, double patience, Work& work) const {
        const std::size_t m = g.size();
        double entered = 0, visited = 0;
        for (std::size_t i = 0; i < m; ++i) entered += arrived[g.member(i)];
        if (entered == 0) return Refusal::none;
        for (std::size_t round = 0;; ++round) {
            if (round == max_rounds || visited > patience) return Refusal::unsettled;
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t v = g.member(i);
                const double here = arrived[v];
                if (here == 0) continue;
                work.tick();
                arrived[v] = 0;
                const double share = here / g.diagonal(i);
                y[v] += share;
                visited += g.transitions(i);
                g.flow(i, [&](std::uint32_t to, double w) { arrived[to] += share * w; });
            }
            double moving = 0;  // what the sweep pushed back to nodes it had passed
            for (std::size_t i = 0; i < m; ++i) moving += arrived[g.member(i)];
            if (moving <= settled * entered) break;
        }
        for (std::size_t i = 0; i < m; ++i) arrived[g.member(i)] = 0;
        return Refusal::none;
    }
};

}  // namespace velmar::odds
