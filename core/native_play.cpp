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

Amount balance_amount(std::int64_t cents, bool is_int) {
    return is_int ? Amount::of_int(cents / 100) : Amount::of_float(balance_value(cents));
}

// (balance - stake[k]) >= bound, for a balance whose cents minus the stake's
// are exactly the bound's: decided by the interpreter's arithmetic.
bool at_bound_holds(const PlayRules& t, std::int64_t balance, bool is_int, std::size_t k, const Amount& bound) {
    Amount after;
    return sub(balance_amount(balance, is_int), t.stake[k], &after) && at_least(compare(after, bound));
}

std::optional<CentsTable> cents_table(const PlayRules& t) {
    if (t.max_bet) return std::nullopt;
    CentsTable c{};
    std::optional<std::int64_t> start = cents_of(t.start), floor = cents_of(t.floor), target = cents_of(t.target);
    if (!start || !floor || !target) return std::nullopt;
    c.start = *start;
    c.floor = *floor;
    c.target = *target;
    c.steps = t.steps;
    for (std::size_t k = 0; k < t.steps; ++k) {
        std::optional<std::int64_t> stake = cents_of(t.stake[k]), payout = cents_of(t.payout[k]);
        if (!stake || !payout) return std::nullopt;
        c.stake[k] = *stake;
        c.payout[k] = *payout;
        for (const bool is_int : {false, true}) {
            c.floor_holds_at_bound[k][is_int] = at_bound_holds(t, c.floor + c.stake[k], is_int, k, t.floor);
            c.zero_holds_at_bound[k][is_int] = at_bound_holds(t, c.stake[k], is_int, k, kZero);
        }
    }
    c.balance_stays_int = t.start.is_int() && t.stake[0].is_int();
    c.short_at_target = balance_value(c.target) < t.target.to_float();
    return c;
}

// Up to `count` play-throughs in whole cents, the first on from `at`, the
// others from the start (see play_many).
template <class Source>
Tally play_cents(const PlayRules& t, Source& source, Pacer& pacer, int count, Spot& at) {
    const CentsTable& c = *t.cents;
    std::int64_t balance = *cents_of(at.balance);
    std::size_t i = at.index;
    bool is_int = at.balance.is_int();
    const std::int64_t* const stake = c.stake.data();
    const std::int64_t* const payout = c.payout.data();
    // A difference above both bounds and a balance below the target pass
    // every test at once; anything else is for the tests themselves.
    const std::int64_t higher_bound = c.floor > 0 ? c.floor : 0;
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
            if (!(balance - stake[i] > higher_bound && balance < c.target) &&
                stop_before(c, i, CentsBalance{balance, is_int}) != Stop::go_on) {
                // No NaN in cents: the goal is reached exactly when the
                // balance is no longer short of it, and otherwise the next
                // stake crossed the floor or the balance.
                const bool short_of_goal = short_of_target(c, CentsBalance{balance, is_int}) == Holds::yes;
                ended = short_of_goal ? Outcome::no : Outcome::yes;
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
            if (i == c.steps) {  // no step after the last: the play-through is lost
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

// Nothing to watch: the play-throughs of the offline tools.
struct Unwatched {
    void operator()(const Amount&) {}
};

// Plays on from `at` until the play-through ends or stops; `watch` sees the
// balance after each round, `why` the test that stopped it (go_on when the
// progression ran out, or when it did not end).
template <class Source, class Watch>
Outcome play_amounts(const PlayRules& t, Source& source, Pacer& pacer, Spot& at, Watch& watch, Stop& why) {
    why = Stop::go_on;
    for (;;) {
        if (std::optional<Outcome> stopped = stopped_by(pacer)) return *stopped;
        const std::size_t i = at.index;
        const Stop stop = stop_before(t, i, at.balance);
        if (stop == Stop::overflow) return Outcome::handed_over;
        if (stop != Stop::go_on) {
            why = stop;
            break;
        }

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
            ++at.index;
        }
        watch(at.balance);
        // No step after the last: the play-through is lost.
        if (at.index == t.steps) return Outcome::no;
    }
    switch (verdict_at(t, at.index, at.balance)) {
        case Verdict::yes: return Outcome::yes;
        case Verdict::no: return Outcome::no;
        case Verdict::none: return Outcome::none;
        case Verdict::overflow: break;
    }
    return Outcome::handed_over;
}

template <class Source>
Tally play_many_any(const PlayRules& t, Source& source, Pacer& pacer, int count, Spot& at) {
    if (t.cents && cents_of(at.balance)) return play_cents(t, source, pacer, count, at);
    Tally tally;
    while (tally.ended < count) {
        Unwatched unwatched;
        Stop why;
        tally.last = play_amounts(t, source, pacer, at, unwatched, why);
        if (tally.last == Outcome::handed_over || tally.last == Outcome::failed) break;
        ++tally.ended;
        tally.yes += tally.last == Outcome::yes;
        if (tally.ended < count) at = first_spot(t);
    }
    return tally;
}

}  // namespace

bool make_play_rules(const Amount& base_unit, const Amount& initial_balance, const Amount& goal, const Amount& max_loss,
                     PlayRules& t, const rules::Option& option, const std::optional<Amount>& max_bet) {
    if (!make_stake_table<Amount>(option, base_unit, initial_balance, goal, max_loss, max_bet, t)) return false;
    t.cents = cents_table(t);
    return true;
}

Outcome play(const PlayRules& t, Twister& generator, Pacer& pacer, Spot& at) {
    return play_many_any(t, generator, pacer, 1, at).last;
}
Outcome play(const PlayRules& t, Draws& draws, Pacer& pacer, Spot& at) {
    return play_many_any(t, draws, pacer, 1, at).last;
}

Tally play_many(const PlayRules& t, Twister& generator, Pacer& pacer, int count, Spot& at) {
    return play_many_any(t, generator, pacer, count, at);
}
Tally play_many(const PlayRules& t, Draws& draws, Pacer& pacer, int count, Spot& at) {
    return play_many_any(t, draws, pacer, count, at);
}

namespace {

// Another source's draws, counted as they are given.
class CountedDraws final : public Draws {
public:
    explicit CountedDraws(Draws& draws) : draws_(draws) {}
    int roulette() override {
        const int drawn = draws_.roulette();
        used += drawn >= 0;
        return drawn;
    }
    std::size_t used = 0;

private:
    Draws& draws_;
};

// A replay runs to its end: nothing to hand over or check between spins.
class Unpaced final : public Pacer {
    bool attach(Twister&) override { return true; }
    Next checkpoint() override { return Next::go_on; }
};

Replay::Ending ending_of(Stop why) {
    switch (why) {
        case Stop::loss_limit: return Replay::Ending::loss_limit;
        case Stop::over_balance: return Replay::Ending::over_balance;
        case Stop::goal: return Replay::Ending::goal;
        case Stop::table_limit: return Replay::Ending::table_limit;
        case Stop::overflow: return Replay::Ending::overflow;
        case Stop::go_on: break;
    }
    return Replay::Ending::progression_end;
}

}  // namespace

Replay replay(const PlayRules& t, Draws& draws) {
    Replay r;
    CountedDraws given(draws);
    Unpaced pacer;
    auto watch = [&r](const Amount& balance) { r.balances.push_back(balance); };
    r.at = first_spot(t);
    Stop why;
    const Outcome outcome = play_amounts(t, given, pacer, r.at, watch, why);
    r.draws_used = given.used;
    switch (outcome) {
        case Outcome::failed: r.ending = Replay::Ending::draws_ran_out; break;
        case Outcome::handed_over: r.ending = Replay::Ending::overflow; break;
        default: r.verdict = outcome; r.ending = ending_of(why);
    }
    return r;
}

}  // namespace velmar::native
