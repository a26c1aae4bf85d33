// The graph of cycle-start balances: on the lattice, or explored and stored.
#include "graph.hpp"

#include <limits>

namespace velmar::odds {

Graph::Graph(const Rules& rules, Work* work, const std::optional<Lattice>& lattice)
    : r_(rules),
      work_(work),
      lattice_(lattice),
      played_(Counted<std::uint8_t>(work)),
      own_(work),
      edges_of_(work),
      edges_(work) {
    win_weight_ = win_weights(r_);
    if (lattice_) cycles_ = LatticeCycles::of(r_, *lattice_);
    std::int64_t start = 0;
    if (cycles_ && native::cents_of(r_.start, &start) && cycles_->place_of(start) != LatticeCycles::kOff)
        start_ = cycles_->place_of(start);
    else
        cycles_.reset();
}

void Graph::leave_lattice() {
    cycles_.reset();
    played_ = Vec<std::uint8_t>(Counted<std::uint8_t>(work_));
}

// The balances on the dense table are explored in ascending order, so that
// ids, given as balances are found, follow the balance closely and the work
// after reads its arrays nearly in order; then any found below the scan or
// off the table.
bool Graph::explore() {
    if (cycles_) {
        played_.resize(cycles_->places());
        for (std::uint32_t v = 0; v < played_.size(); ++v) {
            work_->tick();
            played_[v] = static_cast<std::uint8_t>(cycles_->played(cycles_->cents_at(v)));
        }
        return true;
    }
    balances_.emplace(work_, lattice_);
    start_ = balances_->add(r_.start);
    for (std::size_t slot = 0; slot < balances_->slots(); ++slot) {
        const std::uint32_t id = balances_->at_slot(slot);
        if (id != BalanceIndex::kAbsent && !explored(id) && !explore(id)) return false;
    }
    for (std::uint32_t id = 0; id < balances_->size(); ++id)
        if (!explored(id) && !explore(id)) return false;
    return true;
}

bool Graph::explore(std::uint32_t id) {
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

}  // namespace velmar::odds
