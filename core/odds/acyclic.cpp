// The acyclic solve: a depth-first walk over the cycle-start balances.
#include "acyclic.hpp"

namespace velmar::odds {
namespace {

class Walker {
public:
    Walker(const Rules& rules, Work* work, const std::optional<Lattice>& lattice)
        : r_(rules),
          work_(work),
          balances_(work, lattice),
          figures_(Counted<Figures>(work)),
          done_(Counted<bool>(work)),
          walks_(Counted<Walk>(work)) {}

    std::optional<Answer> solve() {
        add(r_.start);
        walks_.emplace_back(0, r_.start);
        while (!walks_.empty()) {
            const Advance step = advance();
            if (step == Advance::cycle) return std::nullopt;
            if (step == Advance::overflow) {
                Answer a;
                a.refusal = Refusal::overflow;
                return a;
            }
        }
        return answer_of(figures_[0]);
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
        Figures own{};
        double leaving = 0;
        std::uint32_t waiting = BalanceIndex::kAbsent;
        double waiting_weight = 0;

        void take(const Figures& successor, double weight) {
            own.add(successor, weight);
            leaving += weight;
        }
    };

    enum class Advance { on, cycle, overflow };

    std::uint32_t add(double balance) {
        const std::uint32_t id = balances_.add(balance);
        figures_.emplace_back();
        done_.push_back(false);
        return id;
    }

    // Walks the top cycle until it ends or needs a new successor.
    Advance advance() {
        Walk& w = walks_.back();
        if (w.waiting != BalanceIndex::kAbsent) {
            w.take(figures_[w.waiting], w.waiting_weight);
            w.waiting = BalanceIndex::kAbsent;
        }
        for (;;) {
            work_->tick();
            const Cycle::Event e = w.cycle.next(r_);
            if (e.kind == Cycle::EventKind::overflow) return Advance::overflow;
            if (e.kind == Cycle::EventKind::end) {
                Own own;
                own.end(e, w.cycle);
                w.own.add(own.sum());
                w.leaving += own.leaving;
                Figures& f = figures_[w.state];
                for (std::size_t i = 0; i < kFigures; ++i) f.value[i] = w.own.value[i] / w.leaving;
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
            w.take(figures_[next], e.probability);
        }
    }

    const Rules& r_;
    Work* work_;
    Balances balances_;
    Vec<Figures> figures_;
    Vec<bool> done_;
    Vec<Walk> walks_;
};

}  // namespace

std::optional<Answer> solve_acyclic(const Rules& rules, Work* work, const std::optional<Lattice>& lattice) {
    return Walker(rules, work, lattice).solve();
}

}  // namespace velmar::odds
