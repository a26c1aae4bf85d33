// The lowest balance's distribution: the cycle starts and their lows, the
// levels, and the flow level by level.
#include "drawdown.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

#include "balances.hpp"
#include "budget.hpp"
#include "cycle.hpp"

namespace velmar::odds {
namespace {

// Bytes per cycle start at the most: its balance and its entry in the
// index or the dense table, its ending's chance, where its wins begin and
// end, its ending's level, its place in balance order both ways, its
// deepest level, its running total and what flows in, whether it is
// queued and its entry in the queue, the level it was last visited on. Per
// win: where it leads and the step, its low's level, and its entry in the
// level's list.
constexpr double kBalanceBytes = 100;
constexpr double kWinBytes = 16;
// Per level: its balance, its chance, where its list begins, and the low's
// entry in its index.
constexpr double kLevelBytes = 48;
constexpr double kPoint = sizeof(std::pair<double, double>);

// Mass that moves on below this is let go (where wins lower a balance and
// flow comes back round); the answer is scaled to add up to 1. Flow that
// comes back round slowly would take long to fall below it: the visits of
// a balance again on its level are counted, and past
// Limits::drawdown_revisits the flow gives up.
constexpr double kNegligible = 1e-30;

constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

class Dips {
public:
    Dips(const Rules& r, Work* work, const std::optional<Lattice>& lattice)
        : r_(r),
          work_(work),
          balances_(work, lattice),
          lows_(work, lattice),
          weight_(win_weights(r)),
          end_chance_(work),
          end_low_(work),
          wins_of_(work),
          win_to_(work),
          win_low_(work) {}

    // Every cycle start reachable, its wins and its lows; false when an
    // amount would not be finite.
    bool explore() {
        balances_.add(r_.start);
        for (std::uint32_t v = 0; v < balances_.size(); ++v)
            if (!explore(v)) return false;
        return true;
    }

    // The lows numbered as levels, the deepest level each start can reach,
    // and the flow; every lowest balance with its probability, ascending.
    // False where the flow does not settle.
    bool solve(std::vector<std::pair<double, double>>* points) {
        number_levels();
        order_by_balance();
        find_deepest();
        return flow(points);
    }

private:
    std::uint32_t low_id(double low) {
        const std::uint32_t id = lows_.find(low);
        return id != BalanceIndex::kAbsent ? id : lows_.add(low);
    }

    bool explore(std::uint32_t v) {
        Cycle cycle(balances_.start(v));
        const auto first = static_cast<std::uint32_t>(win_to_.size());
        for (;;) {
            work_->tick();
            const double before = cycle.balance();
            const Cycle::Event e = cycle.next(r_);
            if (e.kind == Cycle::EventKind::overflow) return false;
            if (e.kind == Cycle::EventKind::end) {
                end_chance_.push_back(e.probability);
                end_low_.push_back(low_id(e.balance));
                break;
            }
            std::uint32_t to = balances_.find(e.balance);
            if (to == BalanceIndex::kAbsent) to = balances_.add(e.balance);
            if (win_to_.size() >= 0xFFFFFFFFu) throw OverBudget{};
            win_to_.push_back(to << 5 | static_cast<std::uint32_t>(e.step));
            win_low_.push_back(low_id(std::min(before, e.balance)));
        }
        wins_of_.push_back({first, static_cast<std::uint32_t>(win_to_.size())});
        return true;
    }

    std::uint32_t to(std::uint32_t e) const { return win_to_[e] >> 5; }
    double weight(std::uint32_t e) const { return weight_[win_to_[e] & 31u]; }

    // Level 0 is the start (and every low at or above it), then the lows
    // below it in descending order; the lows' ids become their levels.
    void number_levels() {
        Vec<std::uint32_t> below{Counted<std::uint32_t>(work_)};
        for (std::uint32_t id = 0; id < lows_.size(); ++id)
            if (lows_.start(id) < r_.start) below.push_back(id);
        std::sort(below.begin(), below.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return lows_.start(a) > lows_.start(b); });
        Vec<std::uint32_t> level(lows_.size(), 0, Counted<std::uint32_t>(work_));
        level_value_.assign(1, r_.start + 0.0);
        for (const std::uint32_t id : below) {
            level[id] = static_cast<std::uint32_t>(level_value_.size());
            level_value_.push_back(lows_.start(id));
        }
        for (std::size_t e = 0; e < win_low_.size(); ++e) win_low_[e] = level[win_low_[e]];
        for (std::size_t v = 0; v < end_low_.size(); ++v) end_low_[v] = level[end_low_[v]];
    }

    void order_by_balance() {
        const std::size_t n = balances_.size();
        by_balance_.resize(n);
        for (std::uint32_t v = 0; v < n; ++v) by_balance_[v] = v;
        std::sort(by_balance_.begin(), by_balance_.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return balances_.start(a) < balances_.start(b); });
        rank_.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) rank_[by_balance_[i]] = i;
    }

    // The deepest level anything reachable from each start can reach: its
    // own lows', and those of every start its wins lead to. Starts that lead
    // back to one another share it: Tarjan's walk (without recursion) finds
    // them as groups, each closed after every group it leads to, so a
    // group's deepest is the most of its members' and of the closed groups
    // they lead to, once each.
    void find_deepest() {
        const auto n = static_cast<std::uint32_t>(balances_.size());
        deepest_.assign(n, 0);
        Vec<std::uint32_t> order(n, kEnd, Counted<std::uint32_t>(work_));  // when the walk reached each
        Vec<std::uint32_t> reach(n, 0, Counted<std::uint32_t>(work_));     // the earliest it leads back to
        Vec<std::uint8_t> open(n, 0, Counted<std::uint8_t>(work_));        // in a group not closed yet
        Vec<std::uint32_t> members{Counted<std::uint32_t>(work_)};
        Vec<std::pair<std::uint32_t, std::uint32_t>> path{Counted<std::pair<std::uint32_t, std::uint32_t>>(work_)};
        std::uint32_t reached = 0;
        const auto enter = [&](std::uint32_t v) {
            order[v] = reach[v] = reached++;
            open[v] = 1;
            members.push_back(v);
            std::uint32_t d = end_low_[v];
            for (std::uint32_t e = wins_of_[v].first; e < wins_of_[v].second; ++e) d = std::max(d, win_low_[e]);
            deepest_[v] = d;
            path.push_back({v, wins_of_[v].first});
        };
        for (std::uint32_t root = 0; root < n; ++root) {
            if (order[root] != kEnd) continue;
            enter(root);
            while (!path.empty()) {
                work_->tick();
                auto& [v, e] = path.back();
                if (e < wins_of_[v].second) {
                    const std::uint32_t w = to(e++);
                    if (order[w] == kEnd) {
                        enter(w);  // `v` and `e` are not used after this
                    } else if (open[w]) {
                        reach[v] = std::min(reach[v], order[w]);
                    } else {
                        deepest_[v] = std::max(deepest_[v], deepest_[w]);  // a closed group's: final
                    }
                    continue;
                }
                const std::uint32_t done = v;
                path.pop_back();
                if (reach[done] == order[done]) {  // `done` heads a group: close it
                    std::size_t first = members.size();
                    std::uint32_t d = 0;
                    do d = std::max(d, deepest_[members[--first]]);
                    while (members[first] != done);
                    for (std::size_t i = first; i < members.size(); ++i) {
                        deepest_[members[i]] = d;
                        open[members[i]] = 0;
                    }
                    members.resize(first);
                }
                if (!path.empty()) {
                    const std::uint32_t u = path.back().first;
                    reach[u] = std::min(reach[u], reach[done]);
                    deepest_[u] = std::max(deepest_[u], deepest_[done]);
                }
            }
        }
    }

    bool flow(std::vector<std::pair<double, double>>* points) {
        const std::size_t n = balances_.size(), levels = level_value_.size();
        // What enters each level from above: the wins whose low it is, and
        // the endings, listed by level.
        Vec<std::uint32_t> list_end(levels + 1, 0, Counted<std::uint32_t>(work_));
        for (std::uint32_t v = 0; v < n; ++v) {
            for (std::uint32_t e = wins_of_[v].first; e < wins_of_[v].second; ++e) ++list_end[win_low_[e] + 1];
            ++list_end[end_low_[v] + 1];
        }
        for (std::size_t l = 0; l < levels; ++l) list_end[l + 1] += list_end[l];
        Vec<std::pair<std::uint32_t, std::uint32_t>> entering(list_end[levels], {0, 0},
                                                              Counted<std::pair<std::uint32_t, std::uint32_t>>(work_));
        {
            Vec<std::uint32_t> fill(list_end.begin(), list_end.end() - 1, Counted<std::uint32_t>(work_));
            for (std::uint32_t v = 0; v < n; ++v) {
                for (std::uint32_t e = wins_of_[v].first; e < wins_of_[v].second; ++e)
                    entering[fill[win_low_[e]]++] = {v, e};
                entering[fill[end_low_[v]]++] = {v, kEnd};
            }
        }

        Vec<double> total(n, 0.0, Counted<double>(work_));  // cycles started at each balance on the levels done
        Vec<double> inflow(n, 0.0, Counted<double>(work_));
        Vec<std::uint8_t> queued(n, 0, Counted<std::uint8_t>(work_));
        Vec<std::uint32_t> queue{Counted<std::uint32_t>(work_)};  // a heap of ranks, the least on top
        Vec<double> chance(levels, 0.0, Counted<double>(work_));
        Vec<std::uint32_t> visited_on(n, kEnd, Counted<std::uint32_t>(work_));  // the level of v's last visit
        double revisits = 0;
        const std::greater<std::uint32_t> later;

        for (std::uint32_t level = 0; level < levels; ++level) {
            work_->tick();
            const auto arrive = [&](std::uint32_t v, double mass) {
                if (deepest_[v] <= level) {  // nothing from v goes below the level: it ends here
                    chance[level] += mass;
                    return;
                }
                inflow[v] += mass;
                if (!queued[v]) {
                    queued[v] = 1;
                    queue.push_back(rank_[v]);
                    std::push_heap(queue.begin(), queue.end(), later);
                }
            };
            if (level == 0) arrive(balances_.find(r_.start), 1.0);
            for (std::uint32_t i = list_end[level]; level > 0 && i < list_end[level + 1]; ++i) {
                const auto [v, e] = entering[i];
                if (total[v] == 0) continue;
                if (e == kEnd)
                    chance[level] += total[v] * end_chance_[v];
                else
                    arrive(to(e), total[v] * weight(e));
            }
            while (!queue.empty()) {
                work_->tick();
                std::pop_heap(queue.begin(), queue.end(), later);
                const std::uint32_t v = by_balance_[queue.back()];
                queue.pop_back();
                queued[v] = 0;
                const double mass = inflow[v];
                inflow[v] = 0;
                if (!(mass > kNegligible)) continue;
                if (visited_on[v] == level && ++revisits > work_->drawdown_revisits()) return false;
                visited_on[v] = level;
                double stay = 0;  // back at v on this level
                for (std::uint32_t e = wins_of_[v].first; e < wins_of_[v].second; ++e)
                    if (to(e) == v && win_low_[e] <= level) stay += weight(e);
                const double y = mass / (1 - stay);
                total[v] += y;
                if (end_low_[v] <= level) chance[level] += y * end_chance_[v];
                for (std::uint32_t e = wins_of_[v].first; e < wins_of_[v].second; ++e)
                    if (to(e) != v && win_low_[e] <= level) arrive(to(e), y * weight(e));
            }
        }

        double sum = 0;
        std::size_t distinct = 0;
        for (const double p : chance) {
            sum += p;
            distinct += p > 0;
        }
        work_->take(distinct * sizeof((*points)[0]));  // the list handed back
        points->reserve(distinct);
        for (std::size_t l = levels; l-- > 0;)
            if (chance[l] > 0) points->emplace_back(level_value_[l], std::min(chance[l] / sum, 1.0));
        return true;
    }

    const Rules& r_;
    Work* work_;
    Balances balances_;                             // the cycle starts, numbered as found
    Balances lows_;                                 // the cycles' lows, numbered as found, then their levels
    std::array<double, native::kMaxSteps> weight_;  // the chance of a win at each step
    Blocks<double> end_chance_;
    Blocks<std::uint32_t> end_low_;
    Blocks<std::pair<std::uint32_t, std::uint32_t>> wins_of_;
    Blocks<std::uint32_t> win_to_;  // where each win leads, and its step in the low 5 bits
    Blocks<std::uint32_t> win_low_;
    Vec<double> level_value_{Counted<double>(work_)};
    Vec<std::uint32_t> by_balance_{Counted<std::uint32_t>(work_)};  // the starts in ascending balance
    Vec<std::uint32_t> rank_{Counted<std::uint32_t>(work_)};        // and each one's place there
    Vec<std::uint32_t> deepest_{Counted<std::uint32_t>(work_)};
};

// The estimate before the work, where the lattice bounds the cycle starts,
// their wins and the lows (every low lies on the grid of the final
// balances).
std::optional<double> drawdown_bytes(const std::optional<Lattice>& lattice, double answer_point_bytes) {
    if (!lattice) return std::nullopt;
    const double balances = lattice->balances(), levels = lattice->final_places();
    const double dense = 2 * lattice->points * sizeof(std::uint32_t);
    const double work = balances * kBalanceBytes + lattice->transitions() * kWinBytes + levels * kLevelBytes;
    return dense + std::max(work, levels * (kPoint + answer_point_bytes));
}

}  // namespace

Drawdown drawdown(const Case& c, const Limits& limits) {
    return within<Drawdown>(limits, [&](Work& work) {
        Drawdown d;
        Rules rules;
        if (const Refusal why = check(c, &rules); why != Refusal::none) {
            d.refusal = why;
            return d;
        }
        const auto lattice = lattice_of(rules);
        if (const auto bytes = drawdown_bytes(lattice, work.answer_point_bytes()); bytes && !work.fits(*bytes)) {
            d.refusal = Refusal::over_budget;
            d.bytes_needed = *bytes >= 1e18 ? std::size_t{1} << 60 : static_cast<std::size_t>(*bytes);
            return d;
        }
        {
            Dips dips(rules, &work, lattice);
            if (!dips.explore()) {
                d.refusal = Refusal::overflow;
                return d;
            }
            if (!dips.solve(&d.points)) {
                d.refusal = Refusal::unsettled;
                return d;
            }
        }
        const double objects = static_cast<double>(d.points.size()) * work.answer_point_bytes();
        if (!work.fits(objects)) {
            d.refusal = Refusal::over_budget;
            d.bytes_needed = static_cast<std::size_t>(objects);
            d.points.clear();
            return d;
        }
        work.take(static_cast<std::size_t>(std::ceil(objects)));
        return d;
    });
}

}  // namespace velmar::odds
