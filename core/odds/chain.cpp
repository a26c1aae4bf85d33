// The chain: Tarjan's groups and the flow forward through them.
#include "chain.hpp"

#include <algorithm>
#include <limits>

namespace velmar::odds {

// One group, members_[begin, end), as the band solver and the sweeps see it:
// its members in ascending balance, and each one's wins within the group
// with their weights.
class Chain::GroupView {
public:
    GroupView(const Chain& chain, std::uint32_t begin, std::uint32_t end)
        : c_(chain), begin_(begin), size_(end - begin), group_(chain.group_[chain.members_[begin]]) {}

    std::size_t size() const { return size_; }
    std::uint32_t member(std::size_t i) const { return c_.members_[begin_ + i]; }
    double diagonal(std::size_t i) const { return c_.graph_.leaving(member(i)); }
    std::uint32_t transitions(std::size_t i) const {
        const auto [first, last] = c_.graph_.win_range(member(i));
        return last - first;
    }
    // take(position, weight) for each win of member i within the group.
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
        c_.graph_.wins(member(i), [&](std::uint32_t to, double w) {
            if (c_.inside(to, group_)) take(to, w);
        });
    }

    const Chain& c_;
    std::uint32_t begin_;
    std::size_t size_;
    std::uint32_t group_;
};

Chain::Chain(const Rules& rules, Work* work, const std::optional<Lattice>& lattice)
    : work_(work),
      graph_(rules, work, lattice),
      members_(Counted<std::uint32_t>(work)),
      group_end_(Counted<std::uint32_t>(work)),
      group_(Counted<std::uint32_t>(work)),
      position_(Counted<std::uint32_t>(work)),
      y_(Counted<double>(work)) {}

Refusal Chain::solve() {
    if (!graph_.explore()) return Refusal::overflow;
    if (!find_groups()) {  // a win left the lattice: its spans missed a balance
        graph_.leave_lattice();
        members_ = Vec<std::uint32_t>(Counted<std::uint32_t>(work_));
        group_end_ = Vec<std::uint32_t>(Counted<std::uint32_t>(work_));
        if (!graph_.explore()) return Refusal::overflow;
        find_groups();
    }
    return forward();
}

Answer Chain::odds() const {
    Figures total;
    for (const std::uint32_t v : members_) {
        work_->tick();
        total.add(graph_.own(v).sum(), y_[v]);
    }
    return answer_of(total);
}

void Chain::final_balances(std::vector<std::pair<double, double>>* points) const {
    if (graph_.on_lattice()) {
        lattice_final_balances(points);
        return;
    }
    Vec<std::pair<double, double>> ends{Counted<std::pair<double, double>>(work_)};
    ends.reserve(members_.size());
    for (const std::uint32_t v : members_) {
        work_->tick();
        const Own own = graph_.own(v);
        const double p = y_[v] * own.end_probability;
        if (p > 0) ends.emplace_back(own.end_balance + 0.0, p);
    }
    std::sort(ends.begin(), ends.end());
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) distinct += i == 0 || ends[i].first != ends[i - 1].first;
    work_->take(distinct * sizeof(ends[0]));  // the list handed back
    points->reserve(distinct);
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

// On the lattice every final balance lies on its grid: each balance's end
// is added at its place there, and the places read in order.
void Chain::lattice_final_balances(std::vector<std::pair<double, double>>* points) const {
    const std::int64_t step = graph_.lattice_step();
    std::int64_t lowest = graph_.end_cents(members_[0]), highest = lowest;
    for (const std::uint32_t v : members_) {
        lowest = std::min(lowest, graph_.end_cents(v));
        highest = std::max(highest, graph_.end_cents(v));
    }
    Vec<double> at(static_cast<std::size_t>((highest - lowest) / step) + 1, 0.0, Counted<double>(work_));
    double total = 0;
    for (const std::uint32_t v : members_) {
        work_->tick();
        const double p = y_[v] * graph_.end_chance(v);
        at[static_cast<std::size_t>((graph_.end_cents(v) - lowest) / step)] += p;
        total += p;
    }
    std::size_t distinct = 0;
    for (const double p : at) distinct += p > 0;
    work_->take(distinct * sizeof((*points)[0]));  // the list handed back
    points->reserve(distinct);
    for (std::size_t i = 0; i < at.size(); ++i)
        if (at[i] > 0)
            points->emplace_back(static_cast<double>(lowest + static_cast<std::int64_t>(i) * step) / 100.0,
                                 std::min(at[i] / total, 1.0));
}

// Tarjan's algorithm without recursion, from the start. Each group's
// members, ascending by balance, go to members_ as the group completes:
// after every group it leads to. False when a win leaves the lattice.
bool Chain::find_groups() {
    const std::size_t n = graph_.size();
    Vec<std::uint32_t> order(n, kNone, Counted<std::uint32_t>(work_)), low(n, 0, Counted<std::uint32_t>(work_));
    Vec<std::uint8_t> on_stack(n, 0, Counted<std::uint8_t>(work_));
    Vec<std::uint32_t> stack{Counted<std::uint32_t>(work_)};
    struct Call {
        std::uint32_t v, next, end;  // the wins of v still to follow
    };
    Vec<Call> calls{Counted<Call>(work_)};
    std::uint32_t counter = 0;
    auto visit = [&](std::uint32_t v) {
        work_->tick();
        order[v] = low[v] = counter++;
        stack.push_back(v);
        on_stack[v] = 1;
        const auto [first, last] = graph_.win_range(v);
        calls.push_back({v, first, last});
    };
    group_.assign(n, kNone);
    position_.assign(n, 0);
    visit(graph_.start());
    while (!calls.empty()) {
        Call& c = calls.back();
        const std::uint32_t v = c.v;
        if (c.next < c.end) {
            const std::uint32_t u = graph_.win_to(v, c.next++);
            if (u == LatticeCycles::kOff) return false;
            if (u == v) continue;  // a self-return
            if (order[u] == kNone)
                visit(u);  // `c` is not used after this
            else if (on_stack[u])
                low[v] = std::min(low[v], order[u]);
            continue;
        }
        calls.pop_back();
        if (!calls.empty()) low[calls.back().v] = std::min(low[calls.back().v], low[v]);
        if (low[v] != order[v]) continue;
        const std::size_t first = members_.size();
        const auto group = static_cast<std::uint32_t>(group_end_.size());
        std::uint32_t member, lowest = v, highest = v;
        do {
            member = stack.back();
            stack.pop_back();
            on_stack[member] = 0;
            members_.push_back(member);
            group_[member] = group;
            lowest = std::min(lowest, member);
            highest = std::max(highest, member);
        } while (member != v);
        // In ascending balance: on the lattice, ids are (from a scan of their
        // range, where the group fills much of it).
        const auto from = members_.begin() + static_cast<std::ptrdiff_t>(first);
        if (!graph_.on_lattice()) {
            std::sort(from, members_.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return graph_.balance(a) < graph_.balance(b); });
        } else if (highest - lowest >= 4 * (members_.size() - first)) {
            std::sort(from, members_.end());
        } else {
            std::size_t i = first;
            for (std::uint32_t u = lowest; u <= highest; ++u)
                if (group_[u] == group) members_[i++] = u;
        }
        for (std::size_t i = first; i < members_.size(); ++i)
            position_[members_[i]] = static_cast<std::uint32_t>(i - first);
        group_end_.push_back(static_cast<std::uint32_t>(members_.size()));
    }
    return true;
}

// y for every balance reached, the start's group first; arrived[v] is what
// flows into v from groups already taken.
Refusal Chain::forward() {
    const std::size_t n = graph_.size();
    y_.assign(n, 0.0);
    Vec<double> arrived(n, 0.0, Counted<double>(work_));
    arrived[graph_.start()] = 1;
    for (std::size_t g = groups(); g-- > 0;) {
        work_->tick();
        const std::uint32_t begin = group_begin(g), end = group_end_[g];
        if (end - begin == 1) {
            const std::uint32_t v = members_[begin];
            y_[v] = arrived[v] / graph_.leaving(v);
        } else {
            const Refusal refusal = settle(begin, end, arrived);
            if (refusal != Refusal::none) return refusal;
        }
        const auto group = static_cast<std::uint32_t>(g);
        for (std::uint32_t i = begin; i < end; ++i) {  // on to the groups downstream
            const std::uint32_t v = members_[i];
            if (y_[v] == 0) continue;
            graph_.wins(v, [&](std::uint32_t to, double w) {
                if (!inside(to, group)) arrived[to] += y_[v] * w;
            });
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
    // Ids ascend with the balance: on a lattice whose wins move alike, a win
    // moves a member no further in the group's order than in ids, and
    // makes an entry at the most.
    std::size_t most_steps = 0, wins = 0;
    for (std::size_t i = 0; i < m; ++i) {
        most_steps = std::max<std::size_t>(most_steps, group.transitions(i));
        wins += group.transitions(i);
    }
    Band band;
    if (const auto reach = graph_.move_reach(most_steps)) {
        band.size = m;
        band.lower = std::min(reach->second, m - 1);
        band.upper = std::min(reach->first, m - 1);
        band.entries = wins;
    } else {
        band = band_solver_.band_of(group);
    }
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
