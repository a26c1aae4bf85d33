// The entry points. Each checks the case, builds its rules, and refuses
// from the estimate (estimate.hpp) a case that cannot fit, the list it
// returns included, before any work; then solves the chain, which gives the
// figures and every final balance.
#include "odds.hpp"

#include <cmath>
#include <optional>

#include "../cents.hpp"
#include "balances.hpp"
#include "budget.hpp"
#include "chain.hpp"
#include "cycle.hpp"
#include "estimate.hpp"
#include "sessions.hpp"

namespace velmar::odds {

Refusal check(const Case& c, Rules* rules) {
    const double amounts[] = {c.base_unit, c.initial_balance, c.goal, c.max_loss, c.max_bet.value_or(0.0)};
    for (double x : amounts)
        if (!std::isfinite(x)) return Refusal::not_finite;
    if (c.option != 1 && c.option != 2) return Refusal::bad_option;
    if (!make_rules(c, rules)) return Refusal::overflow;
    return Refusal::none;
}

namespace {

// A result refused, with the bytes the estimate says it would need where
// those do not fit.
template <class Result>
Result refusal(Refusal why, std::optional<double> bytes = std::nullopt) {
    Result result;
    result.refusal = why;
    if (bytes) result.bytes_needed = *bytes >= 1e18 ? std::size_t{1} << 60 : static_cast<std::size_t>(*bytes);
    return result;
}

// A case's estimate, when it does not fit.
std::optional<double> too_large(const std::optional<double>& bytes, const Work& work) {
    if (bytes && !work.fits(*bytes)) return bytes;
    return std::nullopt;
}

// The estimate of a list returned counts a final balance, or a total, at
// every place the lattice leaves room for, and a short session has few.
// Below this many balances the one session is solved (a fraction of a
// second) before its list is judged, by its true size; from it on the
// estimate refuses before the work.
constexpr double kSolvedFirst = 1 << 18;

// The estimate of a call and its list, when it does not fit: the chain's
// always, the list's (`with_list`) where the lattice is large.
std::optional<double> too_large(const Rules& rules, const std::optional<Lattice>& lattice,
                                const std::optional<double>& with_list, const Work& work) {
    if (const auto bytes = too_large(chain_bytes(rules, lattice), work)) return bytes;
    if (lattice && lattice->balances() >= kSolvedFirst) return too_large(with_list, work);
    return std::nullopt;
}

// The final balances of one session; with `answer`, the caller's objects
// for them are taken too (the one session of sessions() needs none).
Distribution distribution_within(const Case& c, Work& work, bool answer) {
    Rules rules;
    if (const Refusal why = check(c, &rules); why != Refusal::none) return refusal<Distribution>(why);
    const auto lattice = lattice_of(rules);
    const double point_bytes = answer ? work.answer_point_bytes() : 0;
    if (const auto bytes = too_large(rules, lattice, distribution_bytes(rules, lattice, point_bytes), work))
        return refusal<Distribution>(Refusal::over_budget, bytes);
    Distribution d;
    {
        Chain chain(rules, &work, lattice);
        if (const Refusal why = chain.solve(); why != Refusal::none) return refusal<Distribution>(why);
        chain.final_balances(&d.points);
    }
    const double objects = static_cast<double>(d.points.size()) * point_bytes;
    if (!work.fits(objects)) return refusal<Distribution>(Refusal::over_budget, objects);
    work.take(static_cast<std::size_t>(std::ceil(objects)));
    return d;
}

}  // namespace

Answer exact_odds(const Case& c, const Limits& limits) {
    return within<Answer>(limits, [&](Work& work) {
        Rules rules;
        if (const Refusal why = check(c, &rules); why != Refusal::none) return refusal<Answer>(why);
        const auto lattice = lattice_of(rules);
        if (const auto bytes = too_large(chain_bytes(rules, lattice), work))
            return refusal<Answer>(Refusal::over_budget, bytes);
        Chain chain(rules, &work, lattice);
        if (const Refusal why = chain.solve(); why != Refusal::none) return refusal<Answer>(why);
        return chain.odds();
    });
}

Distribution distribution(const Case& c, const Limits& limits) {
    return within<Distribution>(limits, [&](Work& work) { return distribution_within(c, work, true); });
}

namespace {

// The estimate of sessions(count) before the work, where it does not fit.
std::optional<double> sessions_too_large(const Rules& rules, const std::optional<Lattice>& lattice, int count,
                                         const Work& work) {
    return too_large(rules, lattice, sessions_bytes(rules, lattice, count, work.answer_point_bytes()), work);
}

}  // namespace

Sessions sessions(const Case& c, int count, const Limits& limits) {
    return within<Sessions>(limits, [&](Work& work) {
        Rules rules;
        if (const Refusal why = check(c, &rules); why != Refusal::none) return refusal<Sessions>(why);
        const auto lattice = lattice_of(rules);
        if (const auto bytes = sessions_too_large(rules, lattice, count, work))
            return refusal<Sessions>(Refusal::over_budget, bytes);
        const Distribution one = distribution_within(c, work, false);
        if (one.refusal != Refusal::none) {
            Sessions s = refusal<Sessions>(one.refusal);
            s.bytes_needed = one.bytes_needed;
            return s;
        }
        return convolve(one.points, native::round_cents(c.initial_balance), count, work);
    });
}

// Each count is judged as sessions() judges it: by the estimate before any
// work, with nothing held, then by the convolution of one session's final
// balances, solved once here and held as sessions() holds them, each count's
// convolution in a call of its own beside them (what it takes is given back
// when it is judged). Fewer sessions have fewer totals, so a count that fits
// means every smaller one does: the counts are searched by halves, first by
// the estimate alone, then by the convolution from the most the estimate
// leaves.
SessionsFit sessions_that_fit(const Case& c, int count, const Limits& limits) {
    return within<SessionsFit>(limits, [&](Work& work) {
        SessionsFit fit;
        Rules rules;
        if (const Refusal why = check(c, &rules); why != Refusal::none) return refusal<SessionsFit>(why);
        const auto lattice = lattice_of(rules);
        // The most counts, from `fits` (below it every count fits) to `refused`.
        const auto most = [](int fits, int refused, const auto& judge) {
            while (refused - fits > 1) {
                const int middle = fits + (refused - fits) / 2;
                (judge(middle) ? fits : refused) = middle;
            }
            return fits;
        };
        const auto by_estimate = [&](int n) { return !sessions_too_large(rules, lattice, n, work); };
        const int estimated = by_estimate(count) ? count : most(0, count, by_estimate);
        if (estimated == 0) return fit;
        const Distribution one = distribution_within(c, work, false);
        if (one.refusal != Refusal::none)
            return refusal<SessionsFit>(one.refusal, static_cast<double>(one.bytes_needed));
        const double start = native::round_cents(c.initial_balance);
        const auto by_convolution = [&](int n) {
            Limits beside = limits;
            if (!limits.pool) beside.outside += work.used();  // with a pool, the pool counts what this call holds
            Work alone(beside);
            try {
                return convolve(one.points, start, n, alone).refusal == Refusal::none;
            } catch (const OverBudget&) {
                return false;
            }
        };
        fit.count = by_convolution(estimated) ? estimated : most(0, estimated, by_convolution);
        return fit;
    });
}

}  // namespace velmar::odds
