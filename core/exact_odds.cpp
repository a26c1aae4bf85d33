#include "exact_odds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cents.hpp"
#include "progressions.hpp"
#include "stake_table.hpp"

namespace velmar::odds {
namespace {

using native::round_cents;

// The amounts every cycle uses, computed once in the play-through's order.
using Rules = native::StakeTable<double>;

bool make_rules(const Case& c, Rules* r) {
    const rules::Option& opt = c.option == 1 ? rules::kOption1 : rules::kOption2;
    native::make_stake_table<double>(opt, c.base_unit, c.initial_balance, c.goal, c.max_loss, c.max_bet, *r);
    bool finite = std::isfinite(r->floor) && std::isfinite(r->target);
    for (std::size_t k = 0; k < r->steps; ++k)
        finite = finite && std::isfinite(r->stake[k]) && std::isfinite(r->payout[k]);
    return finite;
}

enum Slot { goal, loss_limit, progression_end, table_limit, final_balance, spins, kSlots };
using Values = std::array<double, kSlots>;

// The tests before the spin at step k, in play order; the ending if one fails.
std::optional<Slot> stop_before(const Rules& r, std::size_t k, double balance) {
    switch (native::stop_before(r, k, balance)) {
        case native::Stop::go_on: return std::nullopt;
        case native::Stop::table_limit: return table_limit;
        default: return balance >= r.target ? goal : loss_limit;
    }
}

// Cycle-start balances: a double's bits to a dense index (open addressing).
class BalanceIndex {
public:
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

    BalanceIndex() : keys_(64), ids_(64, kAbsent) {}

    std::uint32_t find(std::uint64_t key) const {
        for (std::size_t i = slot(key);; i = (i + 1) & (ids_.size() - 1)) {
            if (ids_[i] == kAbsent) return kAbsent;
            if (keys_[i] == key) return ids_[i];
        }
    }

    void insert(std::uint64_t key, std::uint32_t id) {
        if (2 * (count_ + 1) > ids_.size()) grow();
        place(key, id);
        ++count_;
    }

private:
    std::size_t slot(std::uint64_t key) const {
        key ^= key >> 33;  // the last bits of a cent amount's double vary little
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        return static_cast<std::size_t>(key) & (ids_.size() - 1);
    }
    void place(std::uint64_t key, std::uint32_t id) {
        std::size_t i = slot(key);
        while (ids_[i] != kAbsent) i = (i + 1) & (ids_.size() - 1);
        keys_[i] = key;
        ids_[i] = id;
    }
    void grow() {
        std::vector<std::uint64_t> keys(keys_.size() * 2);
        std::vector<std::uint32_t> ids(ids_.size() * 2, kAbsent);
        keys.swap(keys_);
        ids.swap(ids_);
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] != kAbsent) place(keys[i], ids[i]);
    }

    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> ids_;
    std::size_t count_ = 0;
};

// -0.0 and 0.0 play alike; one state serves both.
std::uint64_t key_of(double balance) {
    const double normal = balance + 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &normal, sizeof bits);
    return bits;
}

// One cycle from its start balance at step 0, one event at a time: each win
// (a new cycle start, with its probability) and finally the cycle's ending.
class Cycle {
public:
    enum class Kind { win, end, overflow };
    struct Event {
        Kind kind;
        double balance;      // the next cycle's start (win), or the balance when play stops (end)
        double probability;  // from this cycle's start
        Slot ending;         // (end)
    };

    explicit Cycle(double start) : balance_(start) {}

    Event next(const Rules& r) {
        if (lost_) {  // the loss beside the win reported last
            lost_ = false;
            reach_ *= kLoss;
            if (++step_ == r.steps) return {Kind::end, balance_, reach_, progression_end};
        }
        if (const auto ending = stop_before(r, step_, balance_)) return {Kind::end, balance_, reach_, *ending};
        spins_ += reach_;
        balance_ = round_cents(balance_ - r.placed[step_]);
        const double won = round_cents(balance_ + r.payout[step_]);
        if (!std::isfinite(balance_) || !std::isfinite(won)) return {Kind::overflow, 0, 0, goal};
        lost_ = true;
        return {Kind::win, won, reach_ * kWin, goal};
    }

    // The expected spins of the cycle itself, once it has ended.
    double spins() const { return spins_; }

private:
    std::size_t step_ = 0;
    double balance_;
    double reach_ = 1;  // probability of getting to the spin at step_
    double spins_ = 0;
    bool lost_ = false;
};

// What one cycle-start balance's answers are made of: its cycle's own
// endings and spins, and the probability of leaving it by anything but a
// self-return (1 - r in p = a + r p).
struct Own {
    Values sum{};
    double leaving = 0;

    void end(const Cycle::Event& e) {
        sum[e.ending] += e.probability;
        sum[final_balance] += e.probability * e.balance;
        leaving += e.probability;
    }
    void take(const Values& successor, double weight) {
        for (int i = 0; i < kSlots; ++i) sum[i] += weight * successor[i];
        leaving += weight;
    }
};

Answer refuse(Refusal why) {
    Answer a;
    a.refusal = why;
    return a;
}

Answer answer_of(const Values& v) {
    Answer a;
    a.endings = {v[goal], v[loss_limit], v[progression_end], v[table_limit], v[final_balance], v[spins]};
    return a;
}

// Cycle-start balances numbered as they are found, with their answers.
class Balances {
public:
    explicit Balances(std::size_t limit) : limit_(limit) {}

    std::uint32_t find(double balance) const { return index_.find(key_of(balance)); }
    // kAbsent past the limit.
    std::uint32_t add(double balance) {
        if (start_.size() >= limit_) return BalanceIndex::kAbsent;
        const auto id = static_cast<std::uint32_t>(start_.size());
        index_.insert(key_of(balance), id);
        start_.push_back(balance + 0.0);
        values.emplace_back();
        return id;
    }
    double start(std::uint32_t id) const { return start_[id]; }
    std::size_t size() const { return start_.size(); }

    std::vector<Values> values;

private:
    std::size_t limit_;
    BalanceIndex index_;
    std::vector<double> start_;
};

// The usual case: no win leads, through other balances, back to a balance
// whose answers are still being worked out. A depth-first walk then finishes
// every balance after its successors, in one pass and without storing the
// transitions. Nothing as soon as that does not hold.
class Successive {
public:
    Successive(const Rules& rules, std::size_t limit) : r_(rules), balances_(limit) {}

    std::optional<Answer> solve() {
        if (balances_.add(r_.start) == BalanceIndex::kAbsent) return refuse(Refusal::too_many_balances);
        done_.push_back(false);
        walks_.emplace_back(0, r_.start);
        while (!walks_.empty()) {
            const Step step = advance();
            if (step == Step::cycle) return std::nullopt;
            if (step == Step::overflow) return refuse(Refusal::overflow);
            if (step == Step::too_many_balances) return refuse(Refusal::too_many_balances);
        }
        return answer_of(balances_.values[0]);
    }

private:
    // One cycle being walked, waiting on a successor when that one is new.
    // The stack of these replaces recursion: chains of cycle-start balances
    // can be millions long.
    struct Walk {
        Walk(std::uint32_t id, double start) : state(id), key(key_of(start)), cycle(start) {}
        std::uint32_t state;
        std::uint64_t key;
        Cycle cycle;
        Own own;
        std::uint32_t waiting = BalanceIndex::kAbsent;
        double waiting_weight = 0;
    };

    enum class Step { on, cycle, overflow, too_many_balances };

    // Walks the top cycle until it ends or needs a new successor.
    Step advance() {
        Walk& w = walks_.back();
        if (w.waiting != BalanceIndex::kAbsent) {
            w.own.take(balances_.values[w.waiting], w.waiting_weight);
            w.waiting = BalanceIndex::kAbsent;
        }
        for (;;) {
            const Cycle::Event e = w.cycle.next(r_);
            if (e.kind == Cycle::Kind::overflow) return Step::overflow;
            if (e.kind == Cycle::Kind::end) {
                w.own.end(e);
                w.own.sum[spins] += w.cycle.spins();
                Values& v = balances_.values[w.state];
                for (int i = 0; i < kSlots; ++i) v[i] = w.own.sum[i] / w.own.leaving;
                done_[w.state] = true;
                walks_.pop_back();
                return Step::on;
            }
            // A win back at the cycle's own start adds nothing here: dividing
            // by `leaving` at the end solves p = a + r p for it.
            if (key_of(e.balance) == w.key) continue;
            std::uint32_t next = balances_.find(e.balance);
            if (next == BalanceIndex::kAbsent) {
                next = balances_.add(e.balance);
                if (next == BalanceIndex::kAbsent) return Step::too_many_balances;
                done_.push_back(false);
                w.waiting = next;
                w.waiting_weight = e.probability;
                walks_.emplace_back(next, e.balance);  // `w` is not used after this
                return Step::on;
            }
            if (!done_[next]) return Step::cycle;
            w.own.take(balances_.values[next], e.probability);
        }
    }

    const Rules& r_;
    Balances balances_;
    std::vector<bool> done_;
    std::vector<Walk> walks_;
};

// Any case: every transition stored, the balances split into groups that
// lead to one another (strongly connected components, found by Tarjan's
// algorithm, each after every group it leads to), and each group's linear
// system solved at once. Ordered by balance, a group's system is banded
// (wins move the balance by little against the whole range), and it is
// strictly diagonally dominant by rows (every cycle ends with some
// probability), so elimination without pivoting is stable.
class Grouped {
public:
    // Multiply-adds and band entries one group may take.
    static constexpr double kMaxWork = 2e9;
    static constexpr double kMaxBand = 1.25e8;

    Grouped(const Rules& rules, std::size_t limit) : r_(rules), balances_(limit) {}

    Answer solve() {
        if (balances_.add(r_.start) == BalanceIndex::kAbsent) return refuse(Refusal::too_many_balances);
        for (std::uint32_t id = 0; id < balances_.size(); ++id) {
            const Refusal refusal = explore(id);
            if (refusal != Refusal::none) return refuse(refusal);
        }
        const Refusal refusal = solve_groups();
        if (refusal != Refusal::none) return refuse(refusal);
        return answer_of(balances_.values[0]);
    }

private:
    // One balance's cycle: its own part and its transitions to others.
    Refusal explore(std::uint32_t id) {
        Cycle cycle(balances_.start(id));
        Own own;
        first_edge_.push_back(static_cast<std::uint32_t>(edge_to_.size()));
        for (;;) {
            const Cycle::Event e = cycle.next(r_);
            if (e.kind == Cycle::Kind::overflow) return Refusal::overflow;
            if (e.kind == Cycle::Kind::end) {
                own.end(e);
                break;
            }
            if (key_of(e.balance) == key_of(balances_.start(id))) continue;  // solved by the division
            std::uint32_t next = balances_.find(e.balance);
            if (next == BalanceIndex::kAbsent) next = balances_.add(e.balance);
            if (next == BalanceIndex::kAbsent) return Refusal::too_many_balances;
            edge_to_.push_back(next);
            edge_weight_.push_back(e.probability);
            own.leaving += e.probability;
        }
        own.sum[spins] += cycle.spins();
        own_.push_back(own);
        return Refusal::none;
    }

    std::uint32_t edges_end(std::uint32_t v) const {
        return v + 1 < first_edge_.size() ? first_edge_[v + 1] : static_cast<std::uint32_t>(edge_to_.size());
    }

    // Tarjan's algorithm without recursion; each group is solved as soon as
    // it is complete, which is after every group it leads to.
    Refusal solve_groups() {
        constexpr std::uint32_t kUnseen = BalanceIndex::kAbsent;
        const std::size_t n = balances_.size();
        std::vector<std::uint32_t> order(n, kUnseen), low(n);
        std::vector<bool> on_stack(n, false);
        std::vector<std::uint32_t> stack;
        struct Call {
            std::uint32_t v, next_edge;
        };
        std::vector<Call> calls;
        std::uint32_t counter = 0;
        auto visit = [&](std::uint32_t v) {
            order[v] = low[v] = counter++;
            stack.push_back(v);
            on_stack[v] = true;
            calls.push_back({v, first_edge_[v]});
        };
        visit(0);
        while (!calls.empty()) {
            Call& c = calls.back();
            const std::uint32_t v = c.v;
            if (c.next_edge < edges_end(v)) {
                const std::uint32_t u = edge_to_[c.next_edge++];
                if (order[u] == kUnseen)
                    visit(u);  // `c` is not used after this
                else if (on_stack[u])
                    low[v] = std::min(low[v], order[u]);
                continue;
            }
            calls.pop_back();
            if (!calls.empty()) low[calls.back().v] = std::min(low[calls.back().v], low[v]);
            if (low[v] != order[v]) continue;
            std::vector<std::uint32_t> group;
            std::uint32_t member;
            do {
                member = stack.back();
                stack.pop_back();
                on_stack[member] = false;
                group.push_back(member);
            } while (member != v);
            const Refusal refusal = solve_group(group);
            if (refusal != Refusal::none) return refusal;
        }
        return Refusal::none;
    }

    // (leaving_i) V_i - sum over the group of w_ij V_j = own_i + sum outside
    // the group of w_ij V_j, solved as a band matrix in balance order.
    Refusal solve_group(std::vector<std::uint32_t>& group) {
        std::sort(group.begin(), group.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return balances_.start(a) < balances_.start(b); });
        const std::size_t m = group.size();
        if (position_.size() < balances_.size()) position_.resize(balances_.size(), kOutside);
        for (std::size_t i = 0; i < m; ++i) position_[group[i]] = static_cast<std::uint32_t>(i);
        std::size_t lower = 0, upper = 0;
        for (std::size_t i = 0; i < m; ++i)
            for (std::uint32_t e = first_edge_[group[i]]; e < edges_end(group[i]); ++e) {
                const std::uint32_t j = position_[edge_to_[e]];
                if (j == kOutside) continue;
                if (j < i) lower = std::max(lower, i - j);
                if (j > i) upper = std::max(upper, j - i);
            }
        const std::size_t width = lower + upper + 1;
        const double work = static_cast<double>(m) * static_cast<double>(lower + 1) * static_cast<double>(upper + 1);
        if (work > kMaxWork || static_cast<double>(m) * static_cast<double>(width) > kMaxBand) {
            for (std::uint32_t v : group) position_[v] = kOutside;
            return Refusal::group_too_large;
        }

        std::vector<double> band(m * width, 0.0);
        auto at = [&](std::size_t i, std::size_t j) -> double& { return band[i * width + (j + lower - i)]; };
        std::vector<Values> rhs(m);
        for (std::size_t i = 0; i < m; ++i) {
            const Own& own = own_[group[i]];
            at(i, i) = own.leaving;
            rhs[i] = own.sum;
            for (std::uint32_t e = first_edge_[group[i]]; e < edges_end(group[i]); ++e) {
                const std::uint32_t to = edge_to_[e];
                if (position_[to] != kOutside) {
                    at(i, position_[to]) -= edge_weight_[e];
                } else {
                    const Values& v = balances_.values[to];
                    for (int s = 0; s < kSlots; ++s) rhs[i][s] += edge_weight_[e] * v[s];
                }
            }
        }
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t last_row = std::min(m - 1, k + lower), last_column = std::min(m - 1, k + upper);
            for (std::size_t i = k + 1; i <= last_row; ++i) {
                const double f = at(i, k) / at(k, k);
                if (f == 0) continue;
                for (std::size_t j = k; j <= last_column; ++j) at(i, j) -= f * at(k, j);
                for (int s = 0; s < kSlots; ++s) rhs[i][s] -= f * rhs[k][s];
            }
        }
        for (std::size_t i = m; i-- > 0;) {
            Values x = rhs[i];
            for (std::size_t j = i + 1; j <= std::min(m - 1, i + upper); ++j) {
                const Values& v = balances_.values[group[j]];
                for (int s = 0; s < kSlots; ++s) x[s] -= at(i, j) * v[s];
            }
            Values& v = balances_.values[group[i]];
            for (int s = 0; s < kSlots; ++s) v[s] = x[s] / at(i, i);
        }
        for (std::uint32_t v : group) position_[v] = kOutside;
        return Refusal::none;
    }

    static constexpr std::uint32_t kOutside = BalanceIndex::kAbsent;

    const Rules& r_;
    Balances balances_;
    std::vector<Own> own_;
    std::vector<std::uint32_t> first_edge_;
    std::vector<std::uint32_t> edge_to_;
    std::vector<double> edge_weight_;
    std::vector<std::uint32_t> position_;
};

}  // namespace

Answer exact_odds(const Case& c, std::size_t max_balances) {
    const double amounts[] = {c.base_unit, c.initial_balance, c.goal, c.max_loss, c.max_bet.value_or(0.0)};
    for (double x : amounts)
        if (!std::isfinite(x)) return refuse(Refusal::not_finite);
    if (c.option != 1 && c.option != 2) return refuse(Refusal::bad_option);
    Rules rules;
    if (!make_rules(c, &rules)) return refuse(Refusal::overflow);
    if (const auto answer = Successive(rules, max_balances).solve()) return *answer;
    return Grouped(rules, max_balances).solve();
}

}  // namespace velmar::odds
