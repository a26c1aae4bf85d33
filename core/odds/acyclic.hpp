// The usual case: no win leads, through other balances, back to a balance
// whose answers are still being worked out (wins never lower the cycle-start
// balance, or never raise it: every case whose stakes are whole cents). A
// depth-first walk from the start then finishes every balance after its
// successors, in one pass and without storing the transitions: a balance's
// figures are its own cycle's plus each win's probability times the
// successor's, over the probability of leaving it by anything but a win back
// at its own start (p = a + r p, so p = a / (1 - r)). The walk gives up as
// soon as a win leads to a balance still on its stack: the stored chain
// (chain.hpp) answers those cases.
#pragma once

#include <optional>

#include "balances.hpp"
#include "budget.hpp"
#include "cycle.hpp"

namespace velmar::odds {

// The answer, a refusal (overflow), or nothing when balances lead back to
// one another.
std::optional<Answer> solve_acyclic(const Rules& rules, Work* work, const std::optional<Lattice>& lattice);

}  // namespace velmar::odds
