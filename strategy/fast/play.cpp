/*
 * Plays a betting progression until the balance reaches its target, the next stake would take it
 * below its floor, or the steps run out. make_table works out limits, stakes and payouts once;
 * play reads them on each spin and keeps balance and step in the caller's Spot. Every handed_over
 * return comes before the draw, so Spot then describes completed spins only.
 */
#include "play.hpp"

#include <cstdint>

namespace velmar::fast {

namespace {

// Sets bit n for each winning number n, so one shift tests a draw; draws of 0 to 36 fit in 64
// bits.
constexpr std::uint64_t winning_mask() {
    std::uint64_t mask = 0;
    for (int n : rules::kWinningNumbers) mask |= std::uint64_t{1} << n;
    return mask;
}

constexpr std::uint64_t kWinning = winning_mask();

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
    // With base unit 0.10 and multiplier 1, the stake is 0.80 and the payout 3.60. The payout
    // stays unrounded because play rounds after adding it.
    for (std::size_t i = 0; i < kSteps; ++i) {
        const Amount multiplier = Amount::of_int(option.progression[i]);
        Amount stake;
        if (!mul(per_stake, multiplier, &stake) || !mul(per_payout, multiplier, &t.payout[i])) return std::nullopt;
        t.stake[i] = round_cents(stake);
        t.placed[i] = round_cents(t.stake[i]);
    }
    return t;
}

Outcome play(const Table& t, Twister& generator, Pacer& pacer, Spot& at) {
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
        // Start 100, max_loss 50 and goal 20 give floor 50 and target 120; at balance 50.50 a
        // stake of 0.80 would leave 49.70, so play stops.
        if (!at_least(compare(after_stake, t.floor)) || !below(compare(at.balance, t.target))) break;

        // Everything that could overflow is worked out before the draw, so a
        // hand-over never leaves a spin half done.
        Amount paid, won;
        if (!sub(at.balance, t.placed[i], &paid)) return Outcome::handed_over;
        paid = round_cents(paid);
        if (!add(paid, t.payout[i], &won)) return Outcome::handed_over;

        if (!pacer.attached && !pacer.attach(generator)) return Outcome::failed;
        if ((kWinning >> generator.roulette()) & 1) {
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
    // Yields none when the comparisons stopped the loop yet confirm neither limit as crossed.
    return below(compare(after_stake, t.floor)) ? Outcome::no : Outcome::none;
}

}  // namespace velmar::fast
