#include "native_play.hpp"

#include <cmath>
#include <cstdint>

namespace velmar::native {

namespace {

constexpr std::uint64_t winning_mask() {
    std::uint64_t mask = 0;
    for (int n : rules::kWinningNumbers) mask |= std::uint64_t{1} << n;
    return mask;
}

constexpr std::uint64_t kWinning = winning_mask();

// randint(0, 36) from either source; -1 when the draw failed.
int draw(Twister& generator) { return generator.roulette(); }
int draw(Draws& draws) { return draws.roulette(); }

bool ready(Pacer& pacer, Twister& generator) { return pacer.ready(generator); }
bool ready(Pacer&, Draws&) { return true; }

// The pacer's word before a spin, when it is due: nothing to go on, else
// how the play stops.
std::optional<Outcome> stopped_by(Pacer& pacer) {
    if (!pacer.check_due()) return std::nullopt;
    switch (pacer.check()) {
        case Pacer::Next::go_on: return std::nullopt;
        case Pacer::Next::hand_over: return Outcome::handed_over;
        case Pacer::Next::fail: return Outcome::failed;
    }
    return std::nullopt;
}

// The int 0 of `(balance - bet_amount) >= 0`.
const Amount kZero = Amount::of_int(0);

// ---- whole cents ----
//
// A float balance is always the double nearest to some whole number of cents
// (round(x, 2) makes it so). If the amounts added to and taken from it lie
// within a tiny distance of whole cents too, and everything stays far below
// 2**53 cents, then each float sum lies far closer to the exact sum of the
// cents than half a cent, and rounding it gives exactly that sum: the balance
// can be kept as an integer count of cents. Tests of two amounts that differ
// by a cent or more come out as the cents say; only when the cents are equal
// does the float arithmetic decide, and that is worked out exactly as the
// interpreter would, from the doubles.

// Amounts up to 2**33 (about 8.6e9 in currency): balances stay within 2**35,
// where a double's spacing is 2**-17, far below a cent.
constexpr double kCentsRange = 8589934592.0;  // 2**33
// An amount counts as whole cents within 2**-10 of a cent.
constexpr int kCentsSlackBits = 10;

// The whole number of cents the amount lies at, within the slack.
std::optional<std::int64_t> cents_of(const Amount& a) {
    if (a.is_int()) {
        const std::int64_t i = a.int_value();
        if (!(-kCentsRange < static_cast<double>(i) && static_cast<double>(i) < kCentsRange)) return std::nullopt;
        return i * 100;
    }
    const double x = a.float_value();
    if (!(std::fabs(x) < kCentsRange)) return std::nullopt;  // NaN too
    // |x| × 100 = m × 100 / 2**s exactly; m × 100 < 2**60.
    const auto [m, s] = decompose(std::fabs(x));  // s is more than 19 below 2**33
    const std::uint64_t scaled = m * 100;
    std::uint64_t nearest = 0, distance = scaled;
    if (s < 61) {
        const std::uint64_t whole = scaled >> s, rest = scaled & ((std::uint64_t{1} << s) - 1);
        const std::uint64_t half = std::uint64_t{1} << (s - 1);
        nearest = rest > half ? whole + 1 : whole;
        distance = rest > half ? (std::uint64_t{1} << s) - rest : rest;
    }
    // distance / 2**s cents at most 2**-kCentsSlackBits; s > kCentsSlackBits.
    if (s - kCentsSlackBits < 64 && distance > (std::uint64_t{1} << (s - kCentsSlackBits))) return std::nullopt;
    const auto cents = static_cast<std::int64_t>(nearest);
    return std::signbit(x) ? -cents : cents;
}

// The balance the interpreter holds for `cents`: the int itself, or the
// nearest double (cents is exact as a double, and one division rounds
// correctly).
double balance_value(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

std::optional<Table::Cents> cents_table(const Table& t) {
    Table::Cents c{};
    std::optional<std::int64_t> start = cents_of(t.start), floor = cents_of(t.floor), target = cents_of(t.target);
    if (!start || !floor || !target) return std::nullopt;
    c.start = *start;
    c.floor = *floor;
    c.target = *target;
    for (std::size_t i = 0; i < kSteps; ++i) {
        std::optional<std::int64_t> stake = cents_of(t.stake[i]), payout = cents_of(t.payout[i]);
        if (!stake || !payout) return std::nullopt;
        c.stake[i] = *stake;
        c.payout[i] = *payout;
    }
    c.balance_stays_int = t.start.is_int() && t.stake[0].is_int();
    c.short_at_target = balance_value(c.target) < t.target.to_float();
    return c;
}

Amount balance_amount(std::int64_t cents, bool is_int) {
    return is_int ? Amount::of_int(cents / 100) : Amount::of_float(balance_value(cents));
}

// (balance - stake[i]) >= bound, for a balance whose cents minus the stake's
// are exactly the bound's: decided by the interpreter's arithmetic.
bool at_bound_holds(const Table& t, std::int64_t balance, bool is_int, std::size_t i, const Amount& bound) {
    Amount after;
    return sub(balance_amount(balance, is_int), t.stake[i], &after) && at_least(compare(after, bound));
}

// Up to `count` play-throughs in whole cents, the first on from `at`, the
// others from the start (see play_many).
template <class Source>
Tally play_cents(const Table& t, Source& source, Pacer& pacer, int count, Spot& at) {
    const Table::Cents& c = *t.cents;
    std::int64_t balance = *cents_of(at.balance);
    std::size_t i = at.index;
    bool is_int = at.balance.is_int();
    const std::int64_t* const stake = c.stake.data();
    const std::int64_t* const payout = c.payout.data();
    // (balance - stake[i]) >= floor and >= 0: the cents decide unless they
    // are equal, and at once when the difference is above both.
    const std::int64_t higher_bound = c.floor > 0 ? c.floor : 0;
    auto after_stake_at_least = [&](std::int64_t after, std::int64_t bound_cents, const Amount& bound) {
        return after > bound_cents || (after == bound_cents && at_bound_holds(t, balance, is_int, i, bound));
    };
    auto may_stake = [&] {
        const std::int64_t after = balance - stake[i];
        if (after > higher_bound) return true;
        return after_stake_at_least(after, c.floor, t.floor) && after_stake_at_least(after, 0, kZero);
    };
    auto short_of_target = [&] { return balance < c.target || (balance == c.target && c.short_at_target); };
    Tally tally;
    auto stop = [&](Outcome outcome) {
        at.balance = balance_amount(balance, is_int);
        at.index = i;
        tally.last = outcome;
        return tally;
    };

    for (;;) {
        Outcome ended;
        for (;;) {
            if (std::optional<Outcome> stopped = stopped_by(pacer)) return stop(*stopped);
            if (!may_stake() || !short_of_target()) {
                // No NaN in cents: the goal is reached exactly when the
                // balance is no longer short of it, and otherwise the next
                // stake crossed the floor or the balance.
                ended = short_of_target() ? Outcome::no : Outcome::yes;
                break;
            }
            if (!ready(pacer, source)) return stop(Outcome::failed);
            const int drawn = draw(source);
            if (drawn < 0) return stop(Outcome::failed);
            // Without branches: a win cannot be predicted. All ones on a win.
            const std::uint64_t won = std::uint64_t{0} - ((kWinning >> drawn) & 1);
            balance += static_cast<std::int64_t>(static_cast<std::uint64_t>(payout[i]) & won) - stake[i];
            i = (i + 1) & ~static_cast<std::size_t>(won);
            is_int = c.balance_stays_int;
            if (i == kSteps) {  // no step after the last: the play-through is lost
                ended = Outcome::no;
                break;
            }
        }
        ++tally.ended;
        tally.yes += ended == Outcome::yes;
        if (tally.ended == count) return stop(ended);
        balance = c.start;
        i = 0;
        is_int = t.start.is_int();
    }
}

template <class Source>
Outcome play_amounts(const Table& t, Source& source, Pacer& pacer, Spot& at) {
    for (;;) {
        if (std::optional<Outcome> stopped = stopped_by(pacer)) return *stopped;
        const std::size_t i = at.index;
        Amount after_stake;
        if (!sub(at.balance, t.stake[i], &after_stake)) return Outcome::handed_over;
        if (!at_least(compare(after_stake, t.floor)) || !at_least(compare(after_stake, kZero)) ||
            !below(compare(at.balance, t.target)))
            break;

        // Everything that could overflow is worked out before the draw, so a
        // hand-over never leaves a spin half done.
        Amount paid, won;
        if (!sub(at.balance, t.placed[i], &paid)) return Outcome::handed_over;
        paid = round_cents(paid);
        if (!add(paid, t.payout[i], &won)) return Outcome::handed_over;

        if (!ready(pacer, source)) return Outcome::failed;
        const int drawn = draw(source);
        if (drawn < 0) return Outcome::failed;
        if ((kWinning >> drawn) & 1) {
            at.balance = round_cents(won);
            at.index = 0;
        } else {
            at.balance = paid;
            // No step after the last: the play-through is lost.
            if (++at.index == kSteps) return Outcome::no;
        }
    }
    if (at_least(compare(at.balance, t.target))) return Outcome::yes;
    Amount after_stake;
    if (!sub(at.balance, t.stake[at.index], &after_stake)) return Outcome::handed_over;
    if (below(compare(after_stake, t.floor))) return Outcome::no;
    if (below(compare(after_stake, kZero))) return Outcome::no;
    return Outcome::none;
}

template <class Source>
Tally play_many_any(const Table& t, Source& source, Pacer& pacer, int count, Spot& at) {
    if (t.cents && cents_of(at.balance)) return play_cents(t, source, pacer, count, at);
    Tally tally;
    while (tally.ended < count) {
        tally.last = play_amounts(t, source, pacer, at);
        if (tally.last == Outcome::handed_over || tally.last == Outcome::failed) break;
        ++tally.ended;
        tally.yes += tally.last == Outcome::yes;
        if (tally.ended < count) at = first_spot(t);
    }
    return tally;
}

}  // namespace

bool make_table(const Amount& base_unit, const Amount& initial_balance, const Amount& goal, const Amount& max_loss,
                Table& t) {
    const rules::Option& option = rules::kOption1;
    t.start = round_cents(initial_balance);
    t.max_loss = round_cents(max_loss);
    t.goal = round_cents(goal);
    if (!sub(t.start, t.max_loss, &t.floor) || !add(t.start, t.goal, &t.target)) return false;
    Amount per_stake, per_payout;  // (8 × base_unit) and (36 × base_unit), in that order
    if (!mul(Amount::of_int(option.positions), base_unit, &per_stake) ||
        !mul(Amount::of_int(option.return_per_unit), base_unit, &per_payout))
        return false;
    for (std::size_t i = 0; i < kSteps; ++i) {
        const Amount multiplier = Amount::of_int(option.progression[i]);
        Amount stake;
        if (!mul(per_stake, multiplier, &stake) || !mul(per_payout, multiplier, &t.payout[i])) return false;
        t.stake[i] = round_cents(stake);
        t.placed[i] = round_cents(t.stake[i]);
    }
    t.cents = cents_table(t);
    return true;
}

Outcome play(const Table& t, Twister& generator, Pacer& pacer, Spot& at) {
    return play_many_any(t, generator, pacer, 1, at).last;
}
Outcome play(const Table& t, Draws& draws, Pacer& pacer, Spot& at) {
    return play_many_any(t, draws, pacer, 1, at).last;
}

Tally play_many(const Table& t, Twister& generator, Pacer& pacer, int count, Spot& at) {
    return play_many_any(t, generator, pacer, count, at);
}
Tally play_many(const Table& t, Draws& draws, Pacer& pacer, int count, Spot& at) {
    return play_many_any(t, draws, pacer, count, at);
}

}  // namespace velmar::native
