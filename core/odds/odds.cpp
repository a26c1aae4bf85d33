// The entry points. Each checks the case, builds its rules, and refuses
// from the estimate a case that cannot fit before any work; then
// exact_odds() tries the acyclic solve (no transitions stored) and, when
// balances lead back to one another, the stored chain; distribution() and
// sessions() always take the chain, which gives every final balance.
#include "odds.hpp"

#include <cmath>

#include "../cents.hpp"
#include "acyclic.hpp"
#include "balances.hpp"
#include "budget.hpp"
#include "chain.hpp"
#include "cycle.hpp"
#include "sessions.hpp"

namespace velmar::odds {
namespace {

Answer refuse(Refusal why, std::size_t bytes_needed = 0) {
    Answer a;
    a.refusal = why;
    a.bytes_needed = bytes_needed;
    return a;
}

Refusal check(const Case& c, Rules* rules) {
    const double amounts[] = {c.base_unit, c.initial_balance, c.goal, c.max_loss, c.max_bet.value_or(0.0)};
    for (double x : amounts)
        if (!std::isfinite(x)) return Refusal::not_finite;
    if (c.option != 1 && c.option != 2) return Refusal::bad_option;
    if (!make_rules(c, rules)) return Refusal::overflow;
    return Refusal::none;
}

Distribution distribution_within(const Case& c, Work& work) {
    Distribution d;
    Rules rules;
    d.refusal = check(c, &rules);
    if (d.refusal != Refusal::none) return d;
    const auto lattice = lattice_of(rules);
    if (const auto bytes = chain_too_large(lattice, work)) {
        d.refusal = Refusal::over_budget;
        d.bytes_needed = *bytes;
        return d;
    }
    Chain chain(rules, &work, lattice);
    d.refusal = chain.solve();
    if (d.refusal == Refusal::none) chain.final_balances(&d.points);
    return d;
}

}  // namespace

Answer exact_odds(const Case& c, const Limits& limits) {
    return within<Answer>(limits, [&](Work& work) {
        Rules rules;
        const Refusal refusal = check(c, &rules);
        if (refusal != Refusal::none) return refuse(refusal);
        const auto lattice = lattice_of(rules);
        if (const auto bytes = too_large(lattice, work, kAcyclicBytes)) return refuse(Refusal::over_budget, *bytes);
        if (work.method() == Method::automatic) {
            if (const auto answer = solve_acyclic(rules, &work, lattice)) return *answer;
        }
        if (const auto bytes = chain_too_large(lattice, work)) return refuse(Refusal::over_budget, *bytes);
        Chain chain(rules, &work, lattice);
        const Refusal solved = chain.solve();
        return solved == Refusal::none ? chain.odds() : refuse(solved);
    });
}

Distribution distribution(const Case& c, const Limits& limits) {
    return within<Distribution>(limits, [&](Work& work) { return distribution_within(c, work); });
}

Sessions sessions(const Case& c, int count, const Limits& limits) {
    return within<Sessions>(limits, [&](Work& work) {
        const Distribution one = distribution_within(c, work);
        if (one.refusal != Refusal::none) {
            Sessions s;
            s.refusal = one.refusal;
            s.bytes_needed = one.bytes_needed;
            return s;
        }
        return convolve(one.points, native::round_cents(c.initial_balance), count, work);
    });
}

}  // namespace velmar::odds
