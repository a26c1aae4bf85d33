// The estimates before the work: the bytes a call would need at the most,
// the list it returns included, worked out from the case's lattice before
// anything else, so that a case that cannot fit is refused before it
// starts. Without a lattice there is no estimate: the work's growth is
// counted as it goes.
//
//   the chain      each point of the lattice's spans a balance reached
//                  (Chain::kBytes each); where its cycles cannot be worked
//                  out in whole cents, stored: Graph::kStoredBytes more for
//                  each, and 4 bytes for each win one can make
//   distribution   the chain, then the endings at their places of the grid
//                  the final balances lie on and the list of them (no more
//                  than the balances, nor than those places), with the
//                  caller's objects for them once the chain is gone
//   sessions       the chain and the one session's list, then the totals'
//                  set (count × that many places), the transform of the
//                  power of two that holds it, and the list of totals with
//                  the caller's objects for them
#pragma once

#include <optional>

#include "balances.hpp"
#include "cycle.hpp"

namespace velmar::odds {

std::optional<double> chain_bytes(const Rules& r, const std::optional<Lattice>& lattice);
std::optional<double> distribution_bytes(const Rules& r, const std::optional<Lattice>& lattice,
                                         double answer_point_bytes);
std::optional<double> sessions_bytes(const Rules& r, const std::optional<Lattice>& lattice, int count,
                                     double answer_point_bytes);

}  // namespace velmar::odds
