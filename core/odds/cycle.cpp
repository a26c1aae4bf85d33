// The case's rules as doubles, and the figures made into an answer.
#include "cycle.hpp"

#include <algorithm>

#include "../progressions.hpp"

namespace velmar::odds {

bool make_rules(const Case& c, Rules* r) {
    const rules::Option& opt = c.option == 1 ? rules::kOption1 : rules::kOption2;
    native::make_stake_table<double>(opt, c.base_unit, c.initial_balance, c.goal, c.max_loss, c.max_bet, *r);
    bool finite = std::isfinite(r->floor) && std::isfinite(r->target);
    for (std::size_t k = 0; k < r->steps; ++k)
        finite = finite && std::isfinite(r->stake[k]) && std::isfinite(r->payout[k]);
    return finite;
}

namespace {

// The endings clamped to [0, 1] and made to add up to 1: the sums behind
// them round, and a probability of 1.0000000000000226 is none.
Endings tidy(Endings e) {
    double* p[] = {&e.p_goal, &e.p_loss_limit, &e.p_progression_end, &e.p_table_limit};
    double total = 0;
    for (double* x : p) total += * x = std::max(*x, 0.0);
    if (total > 0)
        for (double* x : p) *x = std::min(*x / total, 1.0);
    return e;
}

}  // namespace

Answer answer_of(const Figures& f) {
    Answer a;
    a.endings = tidy({f[Figure::goal], f[Figure::loss_limit], f[Figure::progression_end], f[Figure::table_limit],
                      f[Figure::final_balance], f[Figure::rounds], f[Figure::staked], f[Figure::starts]});
    return a;
}

}  // namespace velmar::odds
