// The estimates before the work.
#include "estimate.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "chain.hpp"
#include "graph.hpp"
#include "lattice_cycles.hpp"
#include "sessions.hpp"
#include "support.hpp"

namespace velmar::odds {
namespace {

constexpr double kPoint = sizeof(std::pair<double, double>);  // a point of a list the core returns

// Final balances at the most: one for each balance, and each on the grid.
double final_balances(const Lattice& lattice) { return std::min(lattice.balances(), lattice.final_places()); }

}  // namespace

std::optional<double> chain_bytes(const Rules& r, const std::optional<Lattice>& lattice) {
    if (!lattice) return std::nullopt;
    const double on_lattice = lattice->balances() * (Chain::kBytes + Graph::kLatticeBytes);
    if (LatticeCycles::of(r, *lattice)) return on_lattice;
    return on_lattice + lattice->balances() * Graph::kStoredBytes + lattice->transitions() * sizeof(std::uint32_t);
}

std::optional<double> distribution_bytes(const Rules& r, const std::optional<Lattice>& lattice,
                                         double answer_point_bytes) {
    const auto chain = chain_bytes(r, lattice);
    if (!chain) return std::nullopt;
    // The endings, at their places on the grid, and the list, beside the
    // chain's y, groups, positions and members; a final balance for each
    // balance reached at the most.
    const double endings = lattice->balances() * (sizeof(double) + 3 * sizeof(std::uint32_t)) +
                           lattice->final_places() * sizeof(double) + final_balances(*lattice) * kPoint;
    const double answer = final_balances(*lattice) * (kPoint + answer_point_bytes);
    return std::max({*chain, endings, answer});
}

std::optional<double> sessions_bytes(const Rules& r, const std::optional<Lattice>& lattice, int count,
                                     double answer_point_bytes) {
    const auto one = distribution_bytes(r, lattice, 0);
    if (!one) return std::nullopt;
    const double finals = final_balances(*lattice);
    const double totals = (lattice->final_places() - 1) * count + 1;
    const double kept = finals * (kPoint + sizeof(std::int64_t));  // the one session's list and its cents
    if (count == 1) return std::max(*one, kept + finals * (kPoint + answer_point_bytes));
    // The sets of the doubling (three at a time), then the transform and the list.
    const double transform = kept + 3 * Places::bytes(totals) + transform_bytes(totals) + totals * kPoint;
    const double answer = kept + totals * (kPoint + answer_point_bytes);
    return std::max({*one, transform, answer});
}

}  // namespace velmar::odds
