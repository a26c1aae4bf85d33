#include "play.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmar::native {

namespace {

constexpr std::uint64_t winning_mask() {
    std::uint64_t mask = 0;
    for (int n : rules::kWinningNumbers) mask |= std::uint64_t{1} << n;
    return mask;
}

constexpr std::uint64_t kWinning = winning_mask();

bool wins(Twister& generator) { return (kWinning >> generator.roulette()) & 1; }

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
    const double magnitude = std::fabs(x);
    std::uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int biased_exponent = static_cast<int>(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t scaled = (biased_exponent ? fraction | (std::uint64_t{1} << 52) : fraction) * 100;
    const int s = biased_exponent ? 1075 - biased_exponent : 1074;  // more than 19 below 2**33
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

// (balance - stake[i]) >= floor, for a balance whose cents minus the stake's
// are exactly the floor's: decided by the interpreter's arithmetic.
bool at_floor_holds(const Table& t, std::int64_t balance, std::size_t i) {
    return balance_value(balance) - t.stake[i].to_float() >= t.floor.to_float();
}

Amount balance_amount(std::int64_t cents, bool is_int) {
    return is_int ? Amount::of_int(cents / 100) : Amount::of_float(balance_value(cents));
}

Outcome play_cents(const Table& t, Twister& generator, Pacer& pacer, Spot& at) {
    const Table::Cents& c = *t.cents;
    std::optional<std::int64_t> start = cents_of(at.balance);
    std::int64_t balance = *start;
    std::size_t i = at.index;
    bool is_int = at.balance.is_int();
    auto above_floor = [&] {
        const std::int64_t after = balance - c.stake[i];
        return after > c.floor || (after == c.floor && at_floor_holds(t, balance, i));
    };
    auto short_of_target = [&] { return balance < c.target || (balance == c.target && c.short_at_target); };
    auto stop = [&](Outcome outcome) {
        at.balance = balance_amount(balance, is_int);
        at.index = i;
        return outcome;
    };

    for (;;) {
        if (--pacer.countdown == 0) {
            pacer.countdown = Pacer::kSpinsPerCheck;
            switch (pacer.checkpoint()) {
                case Pacer::Next::go_on: break;
                case Pacer::Next::hand_over: return stop(Outcome::handed_over);
                case Pacer::Next::fail: return stop(Outcome::failed);
            }
        }
        if (!above_floor() || !short_of_target()) break;
        if (!pacer.attached && !pacer.attach(generator)) return stop(Outcome::failed);
        // Without branches: a win cannot be predicted.
        const bool won = wins(generator);
        balance += (won ? c.payout[i] : 0) - c.stake[i];
        i = won ? 0 : i + 1;
        is_int = c.balance_stays_int;
        if (i == kSteps) return stop(Outcome::no);  // no step after the last: the play-through is lost
    }
    // No NaN in cents: the goal is reached exactly when the balance is no
    // longer short of it, and otherwise the next stake crossed the floor.
    return stop(short_of_target() ? Outcome::no : Outcome::yes);
}

}  // namespace

std::optional<Table> make_table(const Amount& base_unit, const Amount& initial_balance, const Amount& goal,
                                const Amount& max_loss) {
    const rules::Option& option = rules::kOption1;
    Table t;
    t.start = round_cents(initial_balance);
    t.max_loss = round_cents(max_loss);
    t.goal = round_cents(goal);
    if (!sub(t.start, t.max_loss, &t.floor) || !add(t.start, t.goal, &t.target)) return std::nullopt;
    Amount per_stake, per_payout;  // (8 × base_unit) and (36 × base_unit), in that order
    if (!mul(Amount::of_int(option.positions), base_unit, &per_stake) ||
        !mul(Amount::of_int(option.return_per_unit), base_unit, &per_payout))
        return std::nullopt;
    for (std::size_t i = 0; i < kSteps; ++i) {
        const Amount multiplier = Amount::of_int(option.progression[i]);
        Amount stake;
        if (!mul(per_stake, multiplier, &stake) || !mul(per_payout, multiplier, &t.payout[i])) return std::nullopt;
        t.stake[i] = round_cents(stake);
        t.placed[i] = round_cents(t.stake[i]);
    }
    t.cents = cents_table(t);
    return t;
}

Outcome play(const Table& t, Twister& generator, Pacer& pacer, Spot& at) {
    if (t.cents && cents_of(at.balance)) return play_cents(t, generator, pacer, at);
    for (;;) {
        if (--pacer.countdown == 0) {
            pacer.countdown = Pacer::kSpinsPerCheck;
            switch (pacer.checkpoint()) {
                case Pacer::Next::go_on: break;
                case Pacer::Next::hand_over: return Outcome::handed_over;
                case Pacer::Next::fail: return Outcome::failed;
            }
        }
        const std::size_t i = at.index;
        Amount after_stake;
        if (!sub(at.balance, t.stake[i], &after_stake)) return Outcome::handed_over;
        if (!at_least(compare(after_stake, t.floor)) || !below(compare(at.balance, t.target))) break;

        // Everything that could overflow is worked out before the draw, so a
        // hand-over never leaves a spin half done.
        Amount paid, won;
        if (!sub(at.balance, t.placed[i], &paid)) return Outcome::handed_over;
        paid = round_cents(paid);
        if (!add(paid, t.payout[i], &won)) return Outcome::handed_over;

        if (!pacer.attached && !pacer.attach(generator)) return Outcome::failed;
        if (wins(generator)) {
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
    return below(compare(after_stake, t.floor)) ? Outcome::no : Outcome::none;
}

}  // namespace velmar::native
