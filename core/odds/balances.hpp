// The cycle-start balances: where they can lie, how they are numbered, and
// the estimate of the work's memory before it starts.
//
// Where they can lie (Lattice), known before the work. Besides the start (the
// only one, where it cannot place its first stake), a cycle starts where a
// win at some step k leaves it: from a balance B that
// can play step k (B short of the target, and the stakes up to k, S_k,
// leaving at least the floor and 0), the balance B - S_k + P_k (the payout)
// within a cent of rounding. So each step k that the table limit and the
// range of balances allow adds one span of balances, and every cycle start
// lies on the lattice of cents that the start, the stakes and the payouts
// span (every cent once an amount is not a whole number of cents).
//
// How they are numbered (Balances): in the order they are found, looked up
// on the lattice when it is known and small enough (a dense table, near
// balances near one another), else, and for any balance off it, by their
// bits in an open-addressing table (BalanceIndex).
//
// The lattice also bounds the final balances (every one lies on its grid,
// from the lowest balance a stake may leave, or the lowest cycle start, up
// to the highest cycle start), and so what the estimates of estimate.hpp
// count before the work.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "../stake_table.hpp"
#include "budget.hpp"
#include "cycle.hpp"

namespace velmar::odds {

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
    void grow();

    Vec<std::uint64_t> keys_;
    Vec<std::uint32_t> ids_;
    std::size_t count_ = 0;
};

// -0.0 and 0.0 play alike; one state serves both.
inline std::uint64_t key_of(double balance) {
    const double normal = balance + 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &normal, sizeof bits);
    return bits;
}

struct Lattice {
    std::int64_t first = 0;  // the lowest point, in cents
    std::int64_t step = 1;   // in cents
    double points = 0;       // how many, from the lowest to the highest
    std::int64_t least = 0;  // in cents: the lowest balance a stake may leave
    std::int64_t target = 0;
    std::int64_t lowest_final = 0;                         // in cents: no final balance lies below
    std::array<std::int64_t, native::kMaxSteps> staked{};  // S_k in cents, for the steps that can be played
    std::size_t steps = 0;                                 // how many can
    // Where cycle starts can lie, in cents, ends included: ascending, apart.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;

    // The lattice points from `low` to `high` (cents) that lie in a span.
    double within(std::int64_t low, std::int64_t high) const;
    // At most this many cycle starts.
    double balances() const { return within(first, spans.back().second); }
    // At most this many transitions: one for each cycle start that can play each step.
    double transitions() const;
    // At most this many final balances, from the lowest one can be to the
    // highest, on the grid.
    double final_places() const;
};

// The case's lattice; nothing when an amount is beyond whole cents in a
// double, or a stake is not above 0.
std::optional<Lattice> lattice_of(const Rules& r);

// Cycle-start balances numbered as they are found.
class Balances {
public:
    Balances(Work* work, const std::optional<Lattice>& lattice);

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

}  // namespace velmar::odds
