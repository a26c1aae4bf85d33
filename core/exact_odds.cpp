#include "exact_odds.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "cents.hpp"
#include "progressions.hpp"
#include "stake_table.hpp"

namespace velmar::odds {
namespace {

using native::kMaxSteps;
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

enum Slot { goal, loss_limit, progression_end, table_limit, final_balance, spins, staked, kSlots };
using Values = std::array<double, kSlots>;

// The tests before the spin at step k, in play order; the ending if one fails.
std::optional<Slot> stop_before(const Rules& r, std::size_t k, double balance) {
    switch (native::stop_before(r, k, balance)) {
        case native::Stop::go_on: return std::nullopt;
        case native::Stop::table_limit: return table_limit;
        default: return balance >= r.target ? goal : loss_limit;
    }
}

// The work's memory and its poll. Every container that grows with the case
// allocates through Counted, so the budget sees each allocation before it is
// made, regrowth included, and the work stops there rather than after.
struct OverBudget {};
struct Stopped {};

class Work {
public:
    explicit Work(const Limits& limits) : limits_(limits), last_poll_(Clock::now()) {}

    void take(std::size_t bytes) {
        if (bytes > limits_.max_bytes - used_) throw OverBudget{};
        used_ += bytes;
    }
    void give(std::size_t bytes) { used_ -= bytes; }
    bool fits(double bytes) const { return bytes <= static_cast<double>(limits_.max_bytes - used_); }

    // Called once per unit of work; polls at most every poll_interval.
    void tick() {
        if (++ticks_ % 1024 == 0) poll();
    }
    void poll() {
        if (limits_.poll == nullptr) return;
        const Clock::time_point now = Clock::now();
        if (now - last_poll_ < limits_.poll_interval) return;
        last_poll_ = now;
        if (limits_.poll(limits_.context)) throw Stopped{};
    }

    Method method() const { return limits_.method; }

private:
    using Clock = std::chrono::steady_clock;

    const Limits& limits_;
    std::size_t used_ = 0;
    std::size_t ticks_ = 0;
    Clock::time_point last_poll_;
};

template <class T>
class Counted {
public:
    using value_type = T;

    explicit Counted(Work* work) : work_(work) {}
    template <class U>
    Counted(const Counted<U>& other) : work_(other.work()) {}  // NOLINT: rebinding, as allocators do

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw OverBudget{};
        work_->take(n * sizeof(T));
        try {
            return std::allocator<T>().allocate(n);
        } catch (...) {
            work_->give(n * sizeof(T));
            throw;
        }
    }
    void deallocate(T* p, std::size_t n) {
        std::allocator<T>().deallocate(p, n);
        work_->give(n * sizeof(T));
    }

    Work* work() const { return work_; }
    template <class U>
    bool operator==(const Counted<U>& other) const {
        return work_ == other.work();
    }
    template <class U>
    bool operator!=(const Counted<U>& other) const {
        return work_ != other.work();
    }

private:
    Work* work_;
};

template <class T>
using Vec = std::vector<T, Counted<T>>;

// Cycle-start balances: a double's bits to a dense index (open addressing).
class BalanceIndex {
public:
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

    explicit BalanceIndex(Work* work)
        : keys_(64, 0, Counted<std::uint64_t>(work)), ids_(64, kAbsent, Counted<std::uint32_t>(work)) {}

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
        Vec<std::uint64_t> keys(keys_.size() * 2, 0, keys_.get_allocator());
        Vec<std::uint32_t> ids(ids_.size() * 2, kAbsent, ids_.get_allocator());
        keys.swap(keys_);
        ids.swap(ids_);
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] != kAbsent) place(keys[i], ids[i]);
    }

    Vec<std::uint64_t> keys_;
    Vec<std::uint32_t> ids_;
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
    enum class EventKind { win, end, overflow };
    struct Event {
        EventKind kind;
        double balance;      // the next cycle's start (win), or the balance when play stops (end)
        double probability;  // from this cycle's start
        Slot ending;         // (end)
        std::size_t step;    // (win) the step won at
    };

    explicit Cycle(double start) : balance_(start) {}

    Event next(const Rules& r) {
        if (lost_) {  // the loss beside the win reported last
            lost_ = false;
            reach_ *= kLoss;
            if (++step_ == r.steps) return {EventKind::end, balance_, reach_, progression_end, 0};
        }
        if (const auto ending = stop_before(r, step_, balance_)) return {EventKind::end, balance_, reach_, *ending, 0};
        spins_ += reach_;
        staked_ += reach_ * r.placed[step_];
        balance_ = round_cents(balance_ - r.placed[step_]);
        const double won = round_cents(balance_ + r.payout[step_]);
        if (!std::isfinite(balance_) || !std::isfinite(won)) return {EventKind::overflow, 0, 0, goal, 0};
        lost_ = true;
        return {EventKind::win, won, reach_ * kWin, goal, step_};
    }

    // The expected spins and amount staked of the cycle itself, once it has ended.
    double spins() const { return spins_; }
    double staked() const { return staked_; }

private:
    std::size_t step_ = 0;
    double balance_;
    double reach_ = 1;  // probability of getting to the spin at step_
    double spins_ = 0;
    double staked_ = 0;
    bool lost_ = false;
};

// One cycle-start balance's own cycle: how it ends (the balance, the
// probability and which ending), its expected spins and stakes, and the probability of
// leaving it by anything but a self-return (1 - r in p = a + r p).
struct Own {
    double end_balance = 0;
    double end_probability = 0;
    double cycle_spins = 0;
    double cycle_staked = 0;
    double leaving = 0;
    Slot ending = goal;

    void end(const Cycle::Event& e, const Cycle& cycle) {
        end_balance = e.balance;
        end_probability = e.probability;
        ending = e.ending;
        cycle_spins = cycle.spins();
        cycle_staked = cycle.staked();
        leaving += e.probability;
    }
    // a in p = a + r p, for every slot at once.
    Values sum() const {
        Values v{};
        v[ending] = end_probability;
        v[final_balance] = end_probability * end_balance;
        v[spins] = cycle_spins;
        v[staked] = cycle_staked;
        return v;
    }
};

Answer refuse(Refusal why, std::size_t bytes_needed = 0) {
    Answer a;
    a.refusal = why;
    a.bytes_needed = bytes_needed;
    return a;
}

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

Answer answer_of(const Values& v) {
    Answer a;
    a.endings =
        tidy({v[goal], v[loss_limit], v[progression_end], v[table_limit], v[final_balance], v[spins], v[staked]});
    return a;
}

// Where the cycle-start balances can lie, known before the work. Besides
// the start, a cycle starts where a win at some step k leaves it: from a
// balance B that can play step k (B short of the target, and the stakes up to
// k, S_k, leaving at least the floor and 0), the balance B - S_k + P_k (the
// payout) within a cent of rounding. So each step k that the table limit and
// the range of balances allow adds one span of balances, and every cycle
// start lies on the lattice of cents that the start, the stakes and the
// payouts span (every cent once an amount is not a whole number of cents).
struct Lattice {
    std::int64_t first = 0;  // the lowest point, in cents
    std::int64_t step = 1;   // in cents
    double points = 0;       // how many, from the lowest to the highest
    std::int64_t least = 0;  // in cents: the lowest balance a stake may leave
    std::int64_t target = 0;
    std::array<std::int64_t, kMaxSteps> staked{};  // S_k in cents, for the steps that can be played
    std::size_t steps = 0;                         // how many can
    // Where cycle starts can lie, in cents, ends included: ascending, apart.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;

    // The lattice points from `low` to `high` (cents) that lie in a span.
    double within(std::int64_t low, std::int64_t high) const {
        double count = 0;
        for (const auto& [a, b] : spans) {
            const std::int64_t from = std::max(a, low), to = std::min(b, high);
            if (to >= from)
                count += static_cast<double>(floor_div(to - first, step) - floor_div(from - first - 1, step));
        }
        return count;
    }
    // At most this many cycle starts.
    double balances() const { return within(first, spans.back().second); }
    // At most this many transitions: one for each cycle start that can play each step.
    double transitions() const {
        double count = 0;
        for (std::size_t k = 0; k < steps; ++k) count += within(least + staked[k] - 1, target - 1);
        return count;
    }

    static std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
};

std::optional<Lattice> lattice_of(const Rules& r) {
    constexpr double kWholeCentsReach = 1e13;  // beyond, a double's cents are no longer exact
    const double least = std::max(r.floor, 0.0);
    for (double amount : {r.start, least, r.target})
        if (!(std::fabs(amount) < kWholeCentsReach)) return std::nullopt;
    Lattice l;
    l.least = std::llround(least * 100);
    l.target = std::llround(r.target * 100);
    const std::int64_t start = std::llround(r.start * 100);
    std::vector<std::pair<std::int64_t, std::int64_t>> spans{{start, start}};
    std::int64_t step = 0, staked = 0;
    for (std::size_t k = 0; k < r.steps; ++k) {
        if (!(r.placed[k] > 0)) return std::nullopt;
        for (double amount : {r.placed[k], r.payout[k]}) {
            if (!(amount < kWholeCentsReach)) return std::nullopt;
            const double cents = amount * 100, whole = std::round(cents);
            step = std::fabs(cents - whole) > 1e-6 ? 1 : std::gcd(step, static_cast<std::int64_t>(whole));
        }
        staked += std::llround(r.placed[k] * 100);
        if (l.steps == k && native::within_table_limit(r, k) && l.least + staked <= l.target) {
            l.staked[l.steps++] = staked;
            const auto payout_low = static_cast<std::int64_t>(std::floor(r.payout[k] * 100));
            const auto payout_high = static_cast<std::int64_t>(std::ceil(r.payout[k] * 100));
            spans.emplace_back(l.least + payout_low - 1, l.target - 1 - staked + payout_high + 1);
        }
    }
    std::sort(spans.begin(), spans.end());
    for (const auto& span : spans) {
        if (!l.spans.empty() && span.first <= l.spans.back().second + 1)
            l.spans.back().second = std::max(l.spans.back().second, span.second);
        else
            l.spans.push_back(span);
    }
    l.step = std::max<std::int64_t>(step, 1);
    const std::int64_t bottom = l.spans.front().first, top = l.spans.back().second;
    if (!(std::fabs(static_cast<double>(top)) < kWholeCentsReach * 100)) return std::nullopt;
    l.first = start - (start - bottom) / l.step * l.step;
    l.points = static_cast<double>((top - l.first) / l.step + 1);
    return l;
}

// Cycle-start balances numbered as they are found. Looked up on the case's
// lattice when it is known and small enough (a dense table, near balances
// near one another), else, and for any balance off it, by their bits.
class Balances {
public:
    Balances(Work* work, const std::optional<Lattice>& lattice)
        : index_(work), start_(Counted<double>(work)), dense_(Counted<std::uint32_t>(work)) {
        if (lattice && work->fits(lattice->points * sizeof(std::uint32_t) * 4)) {
            lattice_ = *lattice;
            dense_.assign(static_cast<std::size_t>(lattice->points), BalanceIndex::kAbsent);
        }
    }

    std::uint32_t find(double balance) const {
        const std::size_t at = dense_slot(balance);
        return at == kOff ? index_.find(key_of(balance)) : dense_[at];
    }
    std::uint32_t add(double balance) {
        if (start_.size() >= kMaxBalances) throw OverBudget{};
        const auto id = static_cast<std::uint32_t>(start_.size());
        const std::size_t at = dense_slot(balance);
        if (at == kOff)
            index_.insert(key_of(balance), id);
        else
            dense_[at] = id;
        start_.push_back(balance + 0.0);
        return id;
    }
    double start(std::uint32_t id) const { return start_[id]; }
    std::size_t size() const { return start_.size(); }
    // The dense table, in ascending balance: its size (0 without one) and
    // the id at each of its places, or kAbsent.
    std::size_t slots() const { return dense_.size(); }
    std::uint32_t at_slot(std::size_t slot) const { return dense_[slot]; }

    // Ids of up to 2**27 balances: more would not fit any budget.
    static constexpr std::size_t kMaxBalances = std::size_t{1} << 27;

private:
    static constexpr std::size_t kOff = std::numeric_limits<std::size_t>::max();

    // The balance's place in the dense table, if it is a lattice point (a
    // whole number of cents exactly as round(x, 2) gives it).
    std::size_t dense_slot(double balance) const {
        if (dense_.empty() || !(std::fabs(balance) < 1e13)) return kOff;
        const std::int64_t cents = std::llround(balance * 100);
        if (static_cast<double>(cents) / 100.0 != balance + 0.0) return kOff;
        const std::int64_t offset = cents - lattice_.first;
        if (offset < 0 || offset % lattice_.step != 0) return kOff;
        const auto at = static_cast<std::size_t>(offset / lattice_.step);
        return at < dense_.size() ? at : kOff;
    }

    BalanceIndex index_;
    Vec<double> start_;
    Lattice lattice_;
    Vec<std::uint32_t> dense_;
};

// The usual case: no win leads, through other balances, back to a balance
// whose answers are still being worked out. A depth-first walk then finishes
// every balance after its successors, in one pass and without storing the
// transitions. Nothing as soon as that does not hold.
class Successive {
public:
    Successive(const Rules& rules, Work* work, const std::optional<Lattice>& lattice)
        : r_(rules),
          work_(work),
          balances_(work, lattice),
          values_(Counted<Values>(work)),
          done_(Counted<bool>(work)),
          walks_(Counted<Walk>(work)) {}

    std::optional<Answer> solve() {
        add(r_.start);
        walks_.emplace_back(0, r_.start);
        while (!walks_.empty()) {
            const Advance step = advance();
            if (step == Advance::cycle) return std::nullopt;
            if (step == Advance::overflow) return refuse(Refusal::overflow);
        }
        return answer_of(values_[0]);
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
        Values own{};
        double leaving = 0;
        std::uint32_t waiting = BalanceIndex::kAbsent;
        double waiting_weight = 0;

        void take(const Values& successor, double weight) {
            for (int i = 0; i < kSlots; ++i) own[i] += weight * successor[i];
            leaving += weight;
        }
    };

    enum class Advance { on, cycle, overflow };

    std::uint32_t add(double balance) {
        const std::uint32_t id = balances_.add(balance);
        values_.emplace_back();
        done_.push_back(false);
        return id;
    }

    // Walks the top cycle until it ends or needs a new successor.
    Advance advance() {
        Walk& w = walks_.back();
        if (w.waiting != BalanceIndex::kAbsent) {
            w.take(values_[w.waiting], w.waiting_weight);
            w.waiting = BalanceIndex::kAbsent;
        }
        for (;;) {
            work_->tick();
            const Cycle::Event e = w.cycle.next(r_);
            if (e.kind == Cycle::EventKind::overflow) return Advance::overflow;
            if (e.kind == Cycle::EventKind::end) {
                Own own;
                own.end(e, w.cycle);
                const Values a = own.sum();
                for (int i = 0; i < kSlots; ++i) w.own[i] += a[i];
                w.leaving += own.leaving;
                Values& v = values_[w.state];
                for (int i = 0; i < kSlots; ++i) v[i] = w.own[i] / w.leaving;
                done_[w.state] = true;
                walks_.pop_back();
                return Advance::on;
            }
            // A win back at the cycle's own start adds nothing here: dividing
            // by `leaving` at the end solves p = a + r p for it.
            if (key_of(e.balance) == w.key) continue;
            std::uint32_t next = balances_.find(e.balance);
            if (next == BalanceIndex::kAbsent) {
                next = add(e.balance);
                w.waiting = next;
                w.waiting_weight = e.probability;
                walks_.emplace_back(next, e.balance);  // `w` is not used after this
                return Advance::on;
            }
            if (!done_[next]) return Advance::cycle;
            w.take(values_[next], e.probability);
        }
    }

    const Rules& r_;
    Work* work_;
    Balances balances_;
    Vec<Values> values_;
    Vec<bool> done_;
    Vec<Walk> walks_;
};

// A sequence that grows in blocks: no copy of the whole as it grows, and
// never more room than one block beyond what it holds (a vector's regrowth
// can take twice what it holds, and three times while it copies).
template <class T>
class Blocks {
public:
    explicit Blocks(Work* work) : work_(work), blocks_(Counted<Vec<T>>(work)) {}

    void push_back(const T& value) {
        if (size_ % kBlock == 0) {
            blocks_.emplace_back(Counted<T>(work_));
            blocks_.back().reserve(kBlock);
        }
        blocks_.back().push_back(value);
        ++size_;
    }
    // Grows to n, the new elements `value`.
    void grow_to(std::size_t n, const T& value) {
        while (size_ < n) push_back(value);
    }
    T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;

    Work* work_;
    Vec<Vec<T>> blocks_;
    std::size_t size_ = 0;
};

// The transitions, each in 32 bits: the balance's id and the step won at.
class Edges {
public:
    explicit Edges(Work* work) : edges_(work) {}

    void push(std::uint32_t to, std::size_t step) { edges_.push_back(to << 5 | static_cast<std::uint32_t>(step)); }
    std::uint32_t to(std::size_t e) const { return edges_[e] >> 5; }
    std::size_t step(std::size_t e) const { return edges_[e] & 31u; }
    std::size_t size() const { return edges_.size(); }

private:
    Blocks<std::uint32_t> edges_;
};

// Any case, with every transition stored: the balances split into groups
// that lead to one another (strongly connected components, found by
// Tarjan's algorithm, each after every group it leads to), then taken
// forward from the start's group: for each balance v, y_v, the expected
// number of cycles started there over the probability of leaving it (1 - r),
// so that y_v times a cycle's probability of an ending, or of a win, is what
// flows there. Within a group,
//
//     leaving_v y_v - sum over u in the group of w_uv y_u = what arrives from outside,
//
// the transpose of the system for the answers. Ordered by balance it is
// banded (wins move the balance little against the whole range), and
// diagonally dominant (every cycle ends with some probability), so
// elimination without pivoting is stable; in the order whose band is
// narrow on one side (few wins lower the balance, by little), only that
// side is kept. Where elimination would take too long, sweeps in ascending
// balance push what arrived at each balance on to its successors until what
// is still moving is below kSettled.
class Chain {
public:
    static constexpr double kMaxWork = 1e10;  // multiply-adds of one group's elimination (Band::work)
    static constexpr double kSettled = 1e-17;
    static constexpr std::size_t kMaxSweeps = 100'000;
    // Multipliers of the elimination below this are left out: each changes
    // a figure by less than it, relative to the figure.
    static constexpr double kNegligible = 1e-18;
    static constexpr double kRun = 16;  // columns followed from each entry, as a rule
    // Entries closer than this to the diagonal are followed in the row (see far_from).
    static constexpr std::size_t kNear = 24;
    static constexpr double kSweepsFirst = 0.5;  // one round of sweeps before an elimination

    struct Entry {
        std::uint32_t column;
        double weight;
    };

    Chain(const Rules& rules, Work* work, const std::optional<Lattice>& lattice)
        : r_(rules),
          work_(work),
          balances_(std::in_place, work, lattice),
          own_(work),
          edges_of_(work),
          edges_(work),
          members_(Counted<std::uint32_t>(work)),
          group_end_(Counted<std::uint32_t>(work)),
          group_(Counted<std::uint32_t>(work)),
          place_(Counted<std::uint32_t>(work)),
          y_(Counted<double>(work)) {
        double reach = 1;  // as Cycle computes it, so the same doubles
        for (std::size_t k = 0; k < r_.steps; ++k) {
            win_weight_[k] = reach * kWin;
            reach *= kLoss;
        }
    }

    // Explores every balance, finds the groups and takes them forward. The
    // balances on the dense table are explored in ascending order, so that
    // ids, given as balances are found, follow the balance closely and the
    // work after reads its arrays nearly in order; then any found below the
    // scan or off the table.
    Refusal solve() {
        balances_->add(r_.start);
        for (std::size_t slot = 0; slot < balances_->slots(); ++slot) {
            const std::uint32_t id = balances_->at_slot(slot);
            if (id != BalanceIndex::kAbsent && !explored(id) && !explore(id)) return Refusal::overflow;
        }
        for (std::uint32_t id = 0; id < balances_->size(); ++id)
            if (!explored(id) && !explore(id)) return Refusal::overflow;
        find_groups();
        balances_.reset();  // what follows goes by id
        return forward();
    }

    Answer odds() const {
        Values total{};
        for (std::uint32_t v = 0; v < own_.size(); ++v) {
            const Values a = own_[v].sum();
            for (int s = 0; s < kSlots; ++s) total[s] += y_[v] * a[s];
        }
        return answer_of(total);
    }

    // Every final balance with its probability, ascending, equal balances merged.
    void final_balances(std::vector<std::pair<double, double>>* points) const {
        Vec<std::pair<double, double>> ends{Counted<std::pair<double, double>>(work_)};
        ends.reserve(own_.size());
        for (std::uint32_t v = 0; v < own_.size(); ++v) {
            const double p = y_[v] * own_[v].end_probability;
            if (p > 0) ends.emplace_back(own_[v].end_balance + 0.0, p);
        }
        std::sort(ends.begin(), ends.end());
        work_->take(ends.size() * sizeof ends[0]);  // the list handed back
        double total = 0;
        for (const auto& [balance, p] : ends) {
            if (!points->empty() && points->back().first == balance)
                points->back().second += p;
            else
                points->emplace_back(balance, p);
            total += p;
        }
        for (auto& point : *points) point.second = std::min(point.second / total, 1.0);
    }

private:
    bool explore(std::uint32_t id) {
        const double start = balances_->start(id);
        Cycle cycle(start);
        Own own;
        own_.grow_to(balances_->size(), Own{});
        edges_of_.grow_to(balances_->size(), {kUnexplored, 0});
        const auto first = static_cast<std::uint32_t>(edges_.size());
        for (;;) {
            work_->tick();
            const Cycle::Event e = cycle.next(r_);
            if (e.kind == Cycle::EventKind::overflow) return false;
            if (e.kind == Cycle::EventKind::end) {
                own.end(e, cycle);
                break;
            }
            if (key_of(e.balance) == key_of(start)) continue;  // solved by the division
            std::uint32_t next = balances_->find(e.balance);
            if (next == BalanceIndex::kAbsent) next = balances_->add(e.balance);
            if (edges_.size() >= std::numeric_limits<std::uint32_t>::max()) throw OverBudget{};
            edges_.push(next, e.step);
            own.leaving += e.probability;
        }
        own_[id] = own;
        edges_of_[id] = {first, static_cast<std::uint32_t>(edges_.size())};
        return true;
    }

    static constexpr std::uint32_t kUnexplored = BalanceIndex::kAbsent;
    bool explored(std::uint32_t v) const { return v < edges_of_.size() && edges_of_[v].first != kUnexplored; }
    std::uint32_t edges_begin(std::uint32_t v) const { return edges_of_[v].first; }
    std::uint32_t edges_end(std::uint32_t v) const { return edges_of_[v].second; }
    double weight(std::size_t e) const { return win_weight_[edges_.step(e)]; }
    std::size_t groups() const { return group_end_.size(); }
    std::uint32_t group_begin(std::size_t g) const { return g ? group_end_[g - 1] : 0; }

    // Tarjan's algorithm without recursion. Each group's members, ascending
    // by balance, go to members_ as the group completes: after every group
    // it leads to.
    void find_groups() {
        constexpr std::uint32_t kUnseen = BalanceIndex::kAbsent;
        const std::size_t n = balances_->size();
        Vec<std::uint32_t> order(n, kUnseen, Counted<std::uint32_t>(work_)), low(n, 0, Counted<std::uint32_t>(work_));
        Vec<bool> on_stack(n, false, Counted<bool>(work_));
        Vec<std::uint32_t> stack{Counted<std::uint32_t>(work_)};
        struct Call {
            std::uint32_t v, next_edge;
        };
        Vec<Call> calls{Counted<Call>(work_)};
        std::uint32_t counter = 0;
        auto visit = [&](std::uint32_t v) {
            order[v] = low[v] = counter++;
            stack.push_back(v);
            on_stack[v] = true;
            calls.push_back({v, edges_begin(v)});
        };
        members_.reserve(n);
        group_.assign(n, 0);
        place_.assign(n, 0);
        visit(0);
        while (!calls.empty()) {
            work_->tick();
            Call& c = calls.back();
            const std::uint32_t v = c.v;
            if (c.next_edge < edges_end(v)) {
                const std::uint32_t u = edges_.to(c.next_edge++);
                if (order[u] == kUnseen)
                    visit(u);  // `c` is not used after this
                else if (on_stack[u])
                    low[v] = std::min(low[v], order[u]);
                continue;
            }
            calls.pop_back();
            if (!calls.empty()) low[calls.back().v] = std::min(low[calls.back().v], low[v]);
            if (low[v] != order[v]) continue;
            const std::size_t first = members_.size();
            std::uint32_t member;
            do {
                member = stack.back();
                stack.pop_back();
                on_stack[member] = false;
                members_.push_back(member);
            } while (member != v);
            std::sort(members_.begin() + static_cast<std::ptrdiff_t>(first), members_.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return balances_->start(a) < balances_->start(b); });
            for (std::size_t i = first; i < members_.size(); ++i) {
                group_[members_[i]] = static_cast<std::uint32_t>(group_end_.size());
                place_[members_[i]] = static_cast<std::uint32_t>(i - first);
            }
            group_end_.push_back(static_cast<std::uint32_t>(members_.size()));
        }
    }

    // y for every balance, the start's group first; arrived[v] is what flows
    // into v from groups already taken.
    Refusal forward() {
        const std::size_t n = own_.size();
        y_.assign(n, 0.0);
        Vec<double> arrived(n, 0.0, Counted<double>(work_));
        arrived[0] = 1;
        for (std::size_t g = groups(); g-- > 0;) {
            const std::uint32_t begin = group_begin(g), end = group_end_[g];
            if (end - begin == 1) {
                const std::uint32_t v = members_[begin];
                y_[v] = arrived[v] / own_[v].leaving;
            } else {
                const Refusal refusal = settle(begin, end, arrived);
                if (refusal != Refusal::none) return refusal;
            }
            const std::uint32_t group = static_cast<std::uint32_t>(g);
            for (std::uint32_t i = begin; i < end; ++i) {  // on to the groups downstream
                const std::uint32_t v = members_[i];
                if (y_[v] == 0) continue;
                for (std::uint32_t e = edges_begin(v); e < edges_end(v); ++e)
                    if (!inside(edges_.to(e), group)) arrived[edges_.to(e)] += y_[v] * weight(e);
            }
        }
        return Refusal::none;
    }

    static constexpr std::uint32_t kOther = BalanceIndex::kAbsent;

    // u's position in the group members_[begin, end) (ascending by
    // balance), or kOther.
    std::uint32_t group_of(std::uint32_t u, std::uint32_t begin, std::uint32_t) const {
        return group_[u] == group_[members_[begin]] ? place_[u] : kOther;
    }
    bool inside(std::uint32_t u, std::uint32_t group) const { return group_[u] == group; }

    // The group's band, in member positions, of the transpose: how far
    // below and above the diagonal it reaches, and its edges in the group.
    struct Band {
        std::size_t lower = 0, upper = 0;
        std::size_t edges = 0;
        std::size_t narrow() const { return std::min(lower, upper); }
        std::size_t wide() const { return std::max(lower, upper); }
        std::size_t span() const { return wide() + narrow() + 1; }
        // Each row's entries, each followed for a short run of columns
        // (kRun at most, in the usual case), against the narrow side.
        double work(std::size_t m) const {
            const double entries = static_cast<double>(edges) / static_cast<double>(std::max<std::size_t>(m, 1)) + 1;
            const double run = std::min(static_cast<double>(wide() + 1), entries * kRun);
            return static_cast<double>(m) * run * static_cast<double>(narrow() + 1);
        }
        // U's narrow rows and the right-hand side, a row's columns, what
        // the rows ahead take, and their near entries (twice over, for the
        // buckets' growth).
        double bytes(std::size_t m) const {
            const double ahead = static_cast<double>(edges) / static_cast<double>(std::max<std::size_t>(m, 1)) *
                                 static_cast<double>(span());
            const double per_row = (narrow() + 2) * sizeof(double);
            return static_cast<double>(m) * per_row +
                   static_cast<double>(span()) * (2 * sizeof(double) + sizeof(Vec<Entry>)) + 2 * ahead * sizeof(Entry);
        }
    };

    Band band_of(std::uint32_t begin, std::uint32_t end) const {
        Band band;
        for (std::uint32_t i = 0; i < end - begin; ++i) {
            const std::uint32_t v = members_[begin + i];
            for (std::uint32_t e = edges_begin(v); e < edges_end(v); ++e) {
                const std::uint32_t j = group_of(edges_.to(e), begin, end);
                if (j == kOther) continue;
                ++band.edges;
                if (j > i) band.lower = std::max<std::size_t>(band.lower, j - i);  // row j, column i
                if (j < i) band.upper = std::max<std::size_t>(band.upper, i - j);
            }
        }
        return band;
    }

    // A group's y. Sweeps settle some groups at once, elimination takes a
    // fixed time: one round of sweeps first (if no more than the elimination
    // would take), then the elimination (if it fits: the copy of the inflow
    // kept for it during the sweeps is freed before it starts), then the
    // sweeps on.
    Refusal settle(std::uint32_t begin, std::uint32_t end, Vec<double>& arrived) {
        const std::size_t m = end - begin;
        const Band band = band_of(begin, end);
        const bool can_eliminate = work_->method() == Method::elimination ||
                                   (work_->method() == Method::automatic && band.work(m) <= kMaxWork &&
                                    work_->fits(std::max(band.bytes(m), static_cast<double>(m) * sizeof(double))));
        if (work_->method() == Method::elimination) {
            eliminate(begin, end, band, arrived);
            return Refusal::none;
        }
        if (!can_eliminate) return sweep(begin, end, arrived, std::numeric_limits<double>::infinity());
        Vec<double> inflow(m, 0.0, Counted<double>(work_));
        for (std::size_t i = 0; i < m; ++i) inflow[i] = arrived[members_[begin + i]];
        const Refusal swept =
            sweep(begin, end, arrived, std::min(band.work(m), kSweepsFirst * static_cast<double>(band.edges)));
        if (swept != Refusal::too_many_steps) return swept;
        for (std::size_t i = 0; i < m; ++i) {
            arrived[members_[begin + i]] = inflow[i];
            y_[members_[begin + i]] = 0;
        }
        inflow = Vec<double>(Counted<double>(work_));
        eliminate(begin, end, band, arrived);
        return Refusal::none;
    }

    // The group's y by elimination without pivoting (the matrix is
    // diagonally dominant by columns, so every multiplier is at most 1), row
    // after row in the working order (ascending balance, or descending when
    // that keeps the narrow side above the diagonal). Eliminating row r
    // fills it in from each entry onwards, column after column, the
    // multiplier shrinking by about the chance of a win that lowers the
    // balance: a run is followed until `narrow` multipliers in a row are
    // below kNegligible, so a row costs its entries times a short run, not
    // the width of the band. The elimination is linear in the row, so an
    // entry `far_from` or more columns below the diagonal takes its column's run,
    // worked out once from a 1 in that column as soon as the rows it passes
    // are done, as one product added to its row's right-hand side ahead of
    // time. The nearer entries (and a column whose run is longer) are spread
    // into buckets of the rows they reach and followed in the row.
    void eliminate(std::uint32_t begin, std::uint32_t end, const Band& band, const Vec<double>& arrived) {
        const std::size_t m = end - begin;
        const bool reversed = band.upper > band.lower;
        const std::size_t narrow = band.narrow(), wide = band.wide(), span = band.span();
        const std::size_t quiet_run = std::max<std::size_t>(narrow, 1);
        // Each multiplier fills `narrow` columns on, so the wider the narrow
        // side the more columns a run takes to go quiet; a column's run is
        // worked out ahead only if it goes quiet within `far_from` columns.
        const std::size_t far_from = narrow <= 2 ? kNear : kNear * (narrow - 1);
        const std::uint32_t group = group_[members_[begin]];
        // Working row r is the member at position at(r); position p is working row order_of(p).
        const auto at = [&](std::size_t r) { return reversed ? m - 1 - r : r; };
        const auto order_of = [&](std::size_t position) { return reversed ? m - 1 - position : position; };
        // Row r's bucket and what it has taken ahead of time, at r % span:
        // rows r .. r + span - 1 take entries at a time.
        Vec<Vec<Entry>> buckets(span, Vec<Entry>(Counted<Entry>(work_)), Counted<Vec<Entry>>(work_));
        Vec<double> ahead(span, 0.0, Counted<double>(work_));
        // Each transition of column c within the group, to its working row.
        const auto each_entry = [&](std::size_t c, const auto& take) {
            const std::uint32_t v = members_[begin + at(c)];
            for (std::uint32_t e = edges_begin(v); e < edges_end(v); ++e) {
                const std::uint32_t to = edges_.to(e);
                if (inside(to, group)) take(order_of(place_[to]), weight(e));
            }
        };
        std::size_t spread = 0;  // columns whose near entries are in the buckets
        const auto spread_to = [&](std::size_t last) {
            for (; spread <= last && spread < m; ++spread)
                each_entry(spread, [&](std::size_t row, double w) {
                    if (row < spread + far_from) buckets[row % span].push_back({static_cast<std::uint32_t>(spread), w});
                });
        };
        // Row r's columns r - wide .. r + narrow: zero but while the row is worked.
        Vec<double> x(span, 0.0, Counted<double>(work_)), z(far_from + narrow + 1, 0.0, Counted<double>(work_));
        // Row r of U: 1 / its diagonal, then columns r + 1 .. r + narrow.
        Vec<double> u(m * (narrow + 1), 0.0, Counted<double>(work_));
        Vec<double> b(m, 0.0, Counted<double>(work_));
        // A run from column c, followed in `cell` up to column `to` at the
        // most: rhs takes its multipliers times b, and it ends where it went
        // quiet (true) or at `to` (false).
        const auto follow = [&](const auto& cell, std::size_t& c, std::size_t to, double& rhs) {
            for (std::size_t quiet = 0; c < to; ++c) {
                if (quiet == quiet_run) return true;
                const double f = cell(c) * u[c * (narrow + 1)];
                cell(c) = 0;
                if (!(std::fabs(f) > kNegligible)) {
                    ++quiet;
                    continue;
                }
                quiet = 0;
                for (std::size_t t = 1; t <= narrow && c + t < m; ++t) cell(c + t) -= f * u[c * (narrow + 1) + t];
                rhs -= f * b[c];
            }
            return false;
        };
        // Column `column`'s far entries, once rows up to `column` + far_from - 1 are done.
        const auto take_far = [&](std::size_t column) {
            const auto cell = [&](std::size_t c) -> double& { return z[c - column]; };
            std::size_t c = column;
            double sum = 0;
            cell(c) = 1;
            const bool quiet = follow(cell, c, column + far_from, sum);
            for (std::size_t t = 0; !quiet && t <= narrow; ++t) cell(c + t) = 0;
            each_entry(column, [&](std::size_t row, double w) {
                if (row < column + far_from) return;
                if (quiet)
                    ahead[row % span] -= w * sum;
                else
                    buckets[row % span].push_back({static_cast<std::uint32_t>(column), w});
            });
        };
        Vec<std::uint32_t> near{Counted<std::uint32_t>(work_)};
        for (std::size_t r = 0; r < m; ++r) {
            work_->tick();
            spread_to(r + narrow);
            Vec<Entry>& bucket = buckets[r % span];
            const auto row = [&](std::size_t column) -> double& { return x[column + wide - r]; };
            double rhs = arrived[members_[begin + at(r)]] + ahead[r % span];
            ahead[r % span] = 0;
            near.clear();
            for (const Entry& entry : bucket) {
                row(entry.column) -= entry.weight;
                if (entry.column < r) near.push_back(entry.column);
            }
            std::sort(near.begin(), near.end());
            row(r) += own_[members_[begin + at(r)]].leaving;
            std::size_t c = 0;
            for (const std::uint32_t column : near) {
                if (column < c) continue;  // within the run before
                c = column;
                follow(row, c, r, rhs);
            }
            u[r * (narrow + 1)] = 1 / row(r);
            for (std::size_t t = 1; t <= narrow && r + t < m; ++t) u[r * (narrow + 1) + t] = row(r + t);
            for (std::size_t t = 0; t <= narrow; ++t) row(r + t) = 0;
            b[r] = rhs;
            bucket.clear();
            if (r + 1 >= far_from) take_far(r + 1 - far_from);
        }
        for (std::size_t r = m; r-- > 0;) {
            double v = b[r];
            for (std::size_t t = 1; t <= narrow && r + t < m; ++t) v -= u[r * (narrow + 1) + t] * b[r + t];
            b[r] = v * u[r * (narrow + 1)];
            y_[members_[begin + at(r)]] = std::max(b[r], 0.0);
        }
    }

    // The group's y by sweeps in ascending balance; too_many_steps once
    // they have visited `patience` transitions (or kMaxSweeps rounds).
    Refusal sweep(std::uint32_t begin, std::uint32_t end, Vec<double>& arrived, double patience) {
        double entered = 0, visited = 0;
        const std::uint32_t group = group_[members_[begin]];
        for (std::uint32_t i = begin; i < end; ++i) entered += arrived[members_[i]];
        if (entered == 0) return Refusal::none;
        for (std::size_t round = 0;; ++round) {
            if (round == kMaxSweeps || visited > patience) return Refusal::too_many_steps;
            for (std::uint32_t i = begin; i < end; ++i) {
                const std::uint32_t v = members_[i];
                const double here = arrived[v];
                if (here == 0) continue;
                work_->tick();
                arrived[v] = 0;
                const double share = here / own_[v].leaving;
                y_[v] += share;
                visited += edges_end(v) - edges_begin(v);
                for (std::uint32_t e = edges_begin(v); e < edges_end(v); ++e) {
                    const std::uint32_t to = edges_.to(e);
                    if (inside(to, group)) arrived[to] += share * weight(e);
                }
            }
            double moving = 0;  // what the sweep pushed back to balances it had passed
            for (std::uint32_t i = begin; i < end; ++i) moving += arrived[members_[i]];
            if (moving <= kSettled * entered) break;
        }
        // What is left arrived after the last sweep: too little to move any figure.
        for (std::uint32_t i = begin; i < end; ++i) arrived[members_[i]] = 0;
        return Refusal::none;
    }

    const Rules& r_;
    Work* work_;
    std::optional<Balances> balances_;  // while the balances are explored and grouped
    std::array<double, kMaxSteps> win_weight_{};
    Blocks<Own> own_;
    Blocks<std::pair<std::uint32_t, std::uint32_t>> edges_of_;  // where each balance's transitions begin and end
    Edges edges_;
    Vec<std::uint32_t> members_;    // every group's members, ascending, group after group
    Vec<std::uint32_t> group_end_;  // where each group's members end
    Vec<std::uint32_t> group_;      // each balance's group
    Vec<std::uint32_t> place_;      // and its position there
    Vec<double> y_;
};

// Bytes per cycle-start balance, at least, for each way of working: the
// balance, its entry in the index and what is kept for it (for the chain,
// its own figures, its group and place, its share of the flow and where its
// transitions begin and end; the transitions are counted apart).
constexpr double kSuccessiveBytes = sizeof(double) + sizeof(std::uint32_t) + sizeof(Values) + 1;
constexpr double kChainBytes = sizeof(Own) + 3 * sizeof(double) + 7 * sizeof(std::uint32_t);

// The estimate before the work, when the lattice is known: the bytes the
// case would need if a cycle started at every point of the spans, when they
// do not fit.
std::optional<std::size_t> too_large(const std::optional<Lattice>& lattice, const Work& work, double bytes_per_balance,
                                     double transition_bytes = 0) {
    if (!lattice) return std::nullopt;
    const double bytes = lattice->balances() * bytes_per_balance + transition_bytes;
    if (work.fits(bytes)) return std::nullopt;
    return bytes >= 1e18 ? std::size_t{1} << 60 : static_cast<std::size_t>(bytes);
}

std::optional<std::size_t> chain_too_large(const std::optional<Lattice>& lattice, const Work& work) {
    return too_large(lattice, work, kChainBytes, lattice ? lattice->transitions() * sizeof(std::uint32_t) : 0);
}

Refusal check(const Case& c, Rules* rules) {
    const double amounts[] = {c.base_unit, c.initial_balance, c.goal, c.max_loss, c.max_bet.value_or(0.0)};
    for (double x : amounts)
        if (!std::isfinite(x)) return Refusal::not_finite;
    if (c.option != 1 && c.option != 2) return Refusal::bad_option;
    if (!make_rules(c, rules)) return Refusal::overflow;
    return Refusal::none;
}

// Runs `body` with the budget and the poll, turning their stops into refusals.
template <class Result, class Body>
Result within(const Limits& limits, Body&& body) {
    Work work(limits);
    Result result;
    try {
        result = body(work);
    } catch (const OverBudget&) {
        result = Result{};
        result.refusal = Refusal::over_budget;
    } catch (const Stopped&) {
        result = Result{};
        result.refusal = Refusal::stopped;
    }
    return result;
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

// An in-place radix-2 transform of a power-of-two length; `inverse` without the 1/n.
void fft(Vec<std::complex<double>>& a, bool inverse, Work& work) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    const double pi = std::acos(-1.0);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * pi / static_cast<double>(len) * (inverse ? 1 : -1);
        for (std::size_t i = 0; i < n; i += len) {
            work.tick();
            for (std::size_t k = 0; k < len / 2; ++k) {
                // Each twiddle from its own angle: no drift along the row.
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

}  // namespace

Answer exact_odds(const Case& c, const Limits& limits) {
    return within<Answer>(limits, [&](Work& work) {
        Rules rules;
        const Refusal refusal = check(c, &rules);
        if (refusal != Refusal::none) return refuse(refusal);
        const auto lattice = lattice_of(rules);
        if (const auto bytes = too_large(lattice, work, kSuccessiveBytes)) return refuse(Refusal::over_budget, *bytes);
        if (work.method() == Method::automatic) {
            if (const auto answer = Successive(rules, &work, lattice).solve()) return *answer;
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
        Sessions s;
        Distribution one = distribution_within(c, work);
        s.refusal = one.refusal;
        s.bytes_needed = one.bytes_needed;
        if (s.refusal != Refusal::none) return s;
        // Each session's result in whole cents; the totals then lie on the
        // lattice count × lowest + step × k.
        const double start = round_cents(c.initial_balance);
        std::vector<std::int64_t> cents;
        cents.reserve(one.points.size());
        for (const auto& point : one.points) {
            const double result = std::round(point.first * 100) - std::round(start * 100);
            if (!(std::fabs(point.first) < 1e13) || !(std::fabs(start) < 1e13)) {
                s.refusal = Refusal::overflow;  // beyond whole cents in a double
                return s;
            }
            cents.push_back(static_cast<std::int64_t>(result));
            s.expected_result += point.second * (point.first - start);
        }
        s.expected_result *= count;
        const std::int64_t lowest = cents.front();
        std::int64_t step = 0;
        for (std::int64_t x : cents) step = std::gcd(step, x - lowest);
        if (step == 0) step = 1;
        const std::int64_t span = (cents.back() - lowest) / step;  // one session's top, in steps
        const double needed = static_cast<double>(span) * count + 1;
        std::size_t length = 1;
        while (static_cast<double>(length) < needed) length <<= 1;
        const double bytes = static_cast<double>(length) * (sizeof(std::complex<double>) + 2 * sizeof(double));
        if (!work.fits(bytes)) {
            s.refusal = Refusal::over_budget;
            s.bytes_needed = static_cast<std::size_t>(std::min(bytes, 1e18));
            return s;
        }
        // The count-th power of the one session's transform: a convolution
        // of `count` copies with one transform each way.
        Vec<std::complex<double>> a(length, 0.0, Counted<std::complex<double>>(&work));
        for (std::size_t i = 0; i < cents.size(); ++i)
            a[static_cast<std::size_t>((cents[i] - lowest) / step)] += one.points[i].second;
        fft(a, false, work);
        for (auto& z : a) {
            std::complex<double> power = 1, base = z;
            for (int e = count; e > 0; e >>= 1) {
                if (e & 1) power *= base;
                base *= base;
            }
            z = power;
        }
        fft(a, true, work);
        const auto total_of = [&](std::size_t k) {
            return static_cast<double>(lowest * count + step * static_cast<std::int64_t>(k)) / 100;
        };
        const std::size_t last = static_cast<std::size_t>(span) * static_cast<std::size_t>(count);
        double sum = 0;
        for (std::size_t k = 0; k <= last; ++k) sum += std::max(a[k].real() / static_cast<double>(length), 0.0);
        s.points.reserve(last + 1);
        for (std::size_t k = 0; k <= last; ++k) {
            const double p = std::max(a[k].real() / static_cast<double>(length), 0.0) / sum;
            if (p > 0) s.points.emplace_back(total_of(k), p);
        }
        double below = 0, cumulative = 0;
        const double quantiles[] = {0.05, 0.5, 0.95};
        double* points[] = {&s.p5, &s.p50, &s.p95};
        std::size_t next = 0;
        for (const auto& [total, p] : s.points) {
            if (total < 0) below += p;
            cumulative += p;
            while (next < 3 && cumulative >= quantiles[next]) *points[next++] = total;
        }
        while (next < 3) *points[next++] = s.points.back().first;
        s.p_behind = std::min(below, 1.0);
        return s;
    });
}

}  // namespace velmar::odds
