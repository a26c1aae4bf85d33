// The stored chain: exploring the balances, Tarjan's groups and the flow
// forward through them.
#include "chain.hpp"

#include <algorithm>
#include <limits>

namespace velmar::odds {

// One group, members_[begin, end), as the band solver and the sweeps see it:
// its members in ascending balance, and each one's transitions within the
// group with their weights.
class Chain::GroupView {
public:
    GroupView(const Chain& chain, std::uint32_t begin, std::uint32_t end)
        : c_(chain), begin_(begin), size_(end - begin), group_(chain.group_[chain.members_[begin]]) {}

    std::size_t size() const { return size_; }
    std::uint32_t member(std::size_t i) const { return c_.members_[begin_ + i]; }
    double diagonal(std::size_t i) const { return c_.own_[member(i)].leaving; }
    std::uint32_t transitions(std::size_t i) const {
        const std::uint32_t v = member(i);
        return c_.edges_end(v) - c_.edges_begin(v);
    }
    // take(position, weight) for each transition of member i within the group.
    template <class Take>
    void entries(std::size_t i, const Take& take) const {
        each_inside(i, [&](std::uint32_t to, double w) { take(c_.position_[to], w); });
    }
    // take(balance id, weight) for the same.
    template <class Take>
    void flow(std::size_t i, const Take& take) const {
        each_inside(i, take);
    }

private:
    template <class Take>
    void each_inside(std::size_t i, const Take& take) const {
        const std::uint32_t v = member(i);
        for (std::uint32_t e = c_.edges_begin(v); e < c_.edges_end(v); ++e) {
            const std::uint32_t to = c_.edges_.to(e);
            if (c_.inside(to, group_)) take(to, c_.weight(e));
        }
    }

    const Chain& c_;
    std::uint32_t begin_;
    std::size_t size_;
    std::uint32_t group_;
};

Chain::Chain(const Rules& rules, Work* work, const std::optional<Lattice>& lattice)
    : r_(rules),
      work_(work),
      balances_(std::in_place, work, lattice),
      own_(work),
      edges_of_(work),
      edges_(work),
      members_(Counted<std::uint32_t>(work)),
      group_end_(Counted<std::uint32_t>(work)),
      group_(Counted<std::uint32_t>(work)),
      position_(Counted<std::uint32_t>(work)),
      y_(Counted<double>(work)) {
    double reach = 1;  // as Cycle computes it, so the same doubles
    for (std::size_t k = 0; k < r_.steps; ++k) {
        win_weight_[k] = reach * kWin;
        reach *= kLoss;
    }
}

// The balances on the dense table are explored in ascending order, so that
// ids, given as balances are found, follow the balance closely and the work
// after reads its arrays nearly in order; then any found below the scan or
// off the table.
Refusal Chain::solve() {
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

Answer Chain::odds() const {
    Figures total;
    for (std::uint32_t v = 0; v < own_.size(); ++v) total.add(own_[v].sum(), y_[v]);
    return answer_of(total);
}

void Chain::final_balances(std::vector<std::pair<double, double>>* points) const {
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

bool Chain::explore(std::uint32_t id) {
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

// Tarjan's algorithm without recursion. Each group's members, ascending by
// balance, go to members_ as the group completes: after every group it
// leads to.
void Chain::find_groups() {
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
    position_.assign(n, 0);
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
            position_[members_[i]] = static_cast<std::uint32_t>(i - first);
        }
        group_end_.push_back(static_cast<std::uint32_t>(members_.size()));
    }
}

// y for every balance, the start's group first; arrived[v] is what flows
// into v from groups already taken.
Refusal Chain::forward() {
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

// A group's y. Sweeps settle some groups at once, elimination takes a fixed
// time: one round of sweeps first (if no more than the elimination would
// take), then the elimination (if it fits: the copy of the inflow kept for
// it during the sweeps is freed before it starts), then the sweeps on.
Refusal Chain::settle(std::uint32_t begin, std::uint32_t end, Vec<double>& arrived) {
    const std::size_t m = end - begin;
    const GroupView group(*this, begin, end);
    const Band band = band_solver_.band_of(group);
    const Method method = work_->method();
    const bool can_eliminate =
        method == Method::elimination ||
        (method == Method::automatic && band_solver_.work(band) <= kMaxWork &&
         work_->fits(std::max(band_solver_.bytes(band), static_cast<double>(m) * sizeof(double))));
    const auto eliminate = [&] {
        band_solver_.solve(
            group, band, [&](std::size_t i) { return arrived[group.member(i)]; },
            [&](std::size_t i, double y) { y_[group.member(i)] = std::max(y, 0.0); }, *work_);
    };
    if (method == Method::elimination) {
        eliminate();
        return Refusal::none;
    }
    if (!can_eliminate)
        return sweeps_.run(group, arrived.data(), y_.data(), std::numeric_limits<double>::infinity(), *work_);
    Vec<double> inflow(m, 0.0, Counted<double>(work_));
    for (std::size_t i = 0; i < m; ++i) inflow[i] = arrived[group.member(i)];
    const double patience = std::min(band_solver_.work(band), kSweepsFirst * static_cast<double>(band.entries));
    const Refusal swept = sweeps_.run(group, arrived.data(), y_.data(), patience, *work_);
    if (swept != Refusal::unsettled) return swept;
    for (std::size_t i = 0; i < m; ++i) {
        arrived[group.member(i)] = inflow[i];
        y_[group.member(i)] = 0;
    }
    inflow = Vec<double>(Counted<double>(work_));
    eliminate();
    return Refusal::none;
}

}  // namespace velmar::odds
