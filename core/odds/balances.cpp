// The lattice of cycle starts, the balances' tables and the estimate.
#include "balances.hpp"

#include <algorithm>
#include <numeric>

namespace velmar::odds {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

void BalanceIndex::grow() {
    Vec<std::uint64_t> keys(keys_.size() * 2, 0, keys_.get_allocator());
    Vec<std::uint32_t> ids(ids_.size() * 2, kAbsent, ids_.get_allocator());
    keys.swap(keys_);
    ids.swap(ids_);
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != kAbsent) place(keys[i], ids[i]);
}

double Lattice::within(std::int64_t low, std::int64_t high) const {
    double count = 0;
    for (const auto& [a, b] : spans) {
        const std::int64_t from = std::max(a, low), to = std::min(b, high);
        if (to >= from) count += static_cast<double>(floor_div(to - first, step) - floor_div(from - first - 1, step));
    }
    return count;
}

double Lattice::transitions() const {
    double count = 0;
    for (std::size_t k = 0; k < steps; ++k) count += within(least + staked[k] - 1, target - 1);
    return count;
}

double Lattice::final_places() const {
    const std::int64_t below = floor_div(first - lowest_final + step - 1, step);  // grid places below the first
    return points + static_cast<double>(std::max<std::int64_t>(below, 0));
}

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
    bool rising = true;  // every win that can be made raises the cycle's start, or keeps it
    // A start that cannot place its first stake is the only cycle start.
    const bool plays = native::stop_before(r, 0, r.start) == native::Stop::go_on;
    for (std::size_t k = 0; k < r.steps; ++k) {
        if (!(r.placed[k] > 0)) return std::nullopt;
        for (double amount : {r.placed[k], r.payout[k]}) {
            if (!(amount < kWholeCentsReach)) return std::nullopt;
            const double cents = amount * 100, whole = std::round(cents);
            step = std::fabs(cents - whole) > 1e-6 ? 1 : std::gcd(step, static_cast<std::int64_t>(whole));
        }
        staked += std::llround(r.placed[k] * 100);
        if (plays && l.steps == k && native::within_table_limit(r, k) && l.least + staked <= l.target) {
            l.staked[l.steps++] = staked;
            const auto payout_low = static_cast<std::int64_t>(std::floor(r.payout[k] * 100));
            const auto payout_high = static_cast<std::int64_t>(std::ceil(r.payout[k] * 100));
            spans.emplace_back(l.least + payout_low - 1, l.target - 1 - staked + payout_high + 1);
            rising = rising && payout_low - 1 >= staked;
        }
    }
    // Where wins never lower a cycle's start, none lies below the first, and
    // no play-through ends further below it than a cycle's stakes reach.
    // Else a final balance lies no further below the lowest a stake may
    // leave than a cent of rounding.
    l.lowest_final = l.least - 1;
    if (rising) {
        for (auto& span : spans) span.first = std::max(span.first, start);
        l.lowest_final = std::max(l.lowest_final, start - (l.steps ? l.staked[l.steps - 1] : 0));
    }
    l.lowest_final = std::min(l.lowest_final, start);
    std::sort(spans.begin(), spans.end());
    for (const auto& span : spans) {
        if (span.first > span.second) continue;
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

Balances::Balances(Work* work, const std::optional<Lattice>& lattice)
    : index_(work), start_(Counted<double>(work)), dense_(Counted<std::uint32_t>(work)) {
    if (lattice && work->fits(lattice->points * sizeof(std::uint32_t) * 4)) {
        lattice_ = *lattice;
        dense_.assign(static_cast<std::size_t>(lattice->points), BalanceIndex::kAbsent);
    }
}

}  // namespace velmar::odds
