#include "exact_odds.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "strategy/fast/cents.hpp"
#include "strategy/rules.hpp"

namespace velmar::odds {
namespace {

using fast::round_cents;

constexpr std::size_t kMaxSteps = 29;

// The amounts every cycle uses, computed once in the play-through's order.
struct Rules {
    double start = 0;   // round(initial_balance, 2)
    double floor = 0;   // start - round(max_loss, 2)
    double target = 0;  // start + round(goal, 2)
    std::size_t steps = 0;
    std::array<double, kMaxSteps> stake{};    // round((P × base_unit) × prog[k], 2)
    std::array<double, kMaxSteps> placed{};   // round(stake[k], 2): what a spin takes
    std::array<double, kMaxSteps> payout{};   // (Q × base_unit) × prog[k]: what a win adds
    std::array<double, kMaxSteps> quarter{};  // round(stake[k] / 4, 2): checked against max_bet
    bool has_max_bet = false;
    double max_bet = 0;
};

bool make_rules(const Case& c, Rules* r) {
    const rules::Option& opt = c.option == 1 ? rules::kOption1 : rules::kOption2;
    r->start = round_cents(c.initial_balance);
    const double max_loss = round_cents(c.max_loss);
    const double goal = round_cents(c.goal);
    r->floor = r->start - max_loss;
    r->target = r->start + goal;
    r->steps = opt.steps;
    bool finite = std::isfinite(r->floor) && std::isfinite(r->target);
    for (std::size_t k = 0; k < opt.steps; ++k) {
        r->stake[k] = round_cents((opt.positions * c.base_unit) * opt.progression[k]);
        r->placed[k] = round_cents(r->stake[k]);
        r->payout[k] = (opt.return_per_unit * c.base_unit) * opt.progression[k];
        r->quarter[k] = round_cents(r->stake[k] / 4);
        finite = finite && std::isfinite(r->stake[k]) && std::isfinite(r->payout[k]);
    }
    r->has_max_bet = c.max_bet.has_value();
    r->max_bet = c.max_bet.value_or(0.0);
    return finite;
}

enum Slot { goal, loss_limit, progression_end, table_limit, final_balance, spins, kSlots };
using Values = std::array<double, kSlots>;

// The tests before the spin at step k, in play order; the ending if one fails.
std::optional<Slot> stop_before(const Rules& r, std::size_t k, double balance) {
    bool loss = false;
    if (!((balance - r.stake[k]) >= r.floor) || !((balance - r.stake[k]) >= 0)) {
        loss = true;
    } else if (balance < r.target) {
        if (!r.has_max_bet || r.quarter[k] <= r.max_bet) return std::nullopt;
    }
    if (balance >= r.target) return goal;
    return loss ? loss_limit : table_limit;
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

// One cycle being walked, spin by spin, waiting on a successor when that one
// is new. The stack of these replaces recursion: chains of cycle-start
// balances can be millions long.
struct Walk {
    std::uint32_t state;
    std::uint64_t key;
    std::size_t step = 0;  // the next spin's step
    double balance;        // before the next spin
    double reach = 1;      // probability of getting to the next spin from the cycle's start
    Values sum{};          // terminal endings and successors' values, weighted
    double leaving = 0;    // probability of everything but a self-return
    std::uint32_t waiting = BalanceIndex::kAbsent;  // successor being worked out
    double waiting_weight = 0;
};

class Chain {
public:
    Chain(const Rules& rules, std::size_t max_balances) : r_(rules), max_balances_(max_balances) {}

    Answer solve() {
        Answer answer;
        const std::uint32_t first = add(r_.start);
        if (first == BalanceIndex::kAbsent) return refuse(Refusal::too_many_balances);
        walks_.push_back(start_walk(first, r_.start));
        while (!walks_.empty()) {
            const Refusal refusal = advance();
            if (refusal != Refusal::none) return refuse(refusal);
        }
        const Values& v = values_[first];
        answer.endings = {v[goal], v[loss_limit], v[progression_end], v[table_limit], v[final_balance], v[spins]};
        return answer;
    }

private:
    enum class Status : std::uint8_t { walking, done };

    static Answer refuse(Refusal why) {
        Answer a;
        a.refusal = why;
        return a;
    }

    std::uint32_t add(double balance) {
        if (values_.size() >= max_balances_) return BalanceIndex::kAbsent;
        const auto id = static_cast<std::uint32_t>(values_.size());
        index_.insert(key_of(balance), id);
        values_.emplace_back();
        status_.push_back(Status::walking);
        return id;
    }

    static Walk start_walk(std::uint32_t id, double balance) {
        Walk w;
        w.state = id;
        w.key = key_of(balance);
        w.balance = balance + 0.0;
        return w;
    }

    static void end_in(Walk& w, Slot ending) {
        w.sum[ending] += w.reach;
        w.sum[final_balance] += w.reach * w.balance;
        w.leaving += w.reach;
    }

    void take(Walk& w, std::uint32_t successor, double weight) {
        const Values& v = values_[successor];
        for (int i = 0; i < kSlots; ++i) w.sum[i] += weight * v[i];
        w.leaving += weight;
    }

    void finish(const Walk& w) {
        Values& v = values_[w.state];
        for (int i = 0; i < kSlots; ++i) v[i] = w.sum[i] / w.leaving;
        status_[w.state] = Status::done;
    }

    // The lost spin at w.step: on to the next step, or the progression is
    // over. True when the walk has ended.
    bool lose(Walk& w) const {
        w.reach *= kLoss;
        if (++w.step < r_.steps) return false;
        end_in(w, progression_end);
        return true;
    }

    // Walks the top cycle until it ends or needs a new successor.
    Refusal advance() {
        Walk& w = walks_.back();
        if (w.waiting != BalanceIndex::kAbsent) {
            take(w, w.waiting, w.waiting_weight);
            w.waiting = BalanceIndex::kAbsent;
            if (lose(w)) return pop();
        }
        for (;;) {
            if (const auto ending = stop_before(r_, w.step, w.balance)) {
                end_in(w, *ending);
                return pop();
            }
            w.sum[spins] += w.reach;
            w.balance = round_cents(w.balance - r_.placed[w.step]);
            const double won = round_cents(w.balance + r_.payout[w.step]);
            if (!std::isfinite(w.balance) || !std::isfinite(won)) return Refusal::overflow;
            const double weight = w.reach * kWin;
            const std::uint64_t key = key_of(won);
            // A win back at the cycle's own start adds nothing here: dividing
            // by `leaving` at the end solves p = a + r p for it.
            if (key != w.key) {
                std::uint32_t next = index_.find(key);
                if (next == BalanceIndex::kAbsent) {
                    next = add(won);
                    if (next == BalanceIndex::kAbsent) return Refusal::too_many_balances;
                    w.waiting = next;
                    w.waiting_weight = weight;
                    walks_.push_back(start_walk(next, won));  // `w` is not used after this
                    return Refusal::none;
                }
                if (status_[next] != Status::done) return Refusal::balances_cycle;
                take(w, next, weight);
            }
            if (lose(w)) return pop();
        }
    }

    Refusal pop() {
        finish(walks_.back());
        walks_.pop_back();
        return Refusal::none;
    }

    const Rules& r_;
    std::size_t max_balances_;
    BalanceIndex index_;
    std::vector<Values> values_;
    std::vector<Status> status_;
    std::vector<Walk> walks_;
};

}  // namespace

Answer exact_odds(const Case& c, std::size_t max_balances) {
    Answer answer;
    const double amounts[] = {c.base_unit, c.initial_balance, c.goal, c.max_loss, c.max_bet.value_or(0.0)};
    for (double x : amounts)
        if (!std::isfinite(x)) {
            answer.refusal = Refusal::not_finite;
            return answer;
        }
    if (c.option != 1 && c.option != 2) {
        answer.refusal = Refusal::bad_option;
        return answer;
    }
    Rules rules;
    if (!make_rules(c, &rules)) {
        answer.refusal = Refusal::overflow;
        return answer;
    }
    return Chain(rules, max_balances).solve();
}

}  // namespace velmar::odds
