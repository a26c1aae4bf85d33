// One play-through of the strategy's rules on native amounts and the
// interpreter's own draws (the simulator's "option 1", no table limit), or
// on given draws for either option and a table limit (the replay): the same
// stakes, balances, tests and verdict as the interpreter computes them, spin
// for spin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "amount.hpp"
#include "progressions.hpp"
#include "stake_table.hpp"
#include "twister.hpp"

namespace velmar::native {

// A balance in whole cents, and whether the interpreter holds it as an int.
struct CentsBalance {
    std::int64_t cents;
    bool is_int;
};

// The stake table in whole cents, when every balance the interpreter would
// compute is the float (or int) nearest to a whole number of cents that
// these give by plain integer arithmetic: see make_play_rules. No table
// limit on this form.
struct CentsTable {
    std::int64_t start, floor, target;
    std::size_t steps;
    std::array<std::int64_t, kMaxSteps> stake, payout;
    // Whether (balance - stake[k]) >= floor, and >= 0, holds for a balance
    // exactly that many cents above the bound, by the interpreter's own
    // arithmetic; [k][1] for an int balance, [k][0] for a float one.
    std::array<std::array<bool, 2>, kMaxSteps> floor_holds_at_bound, zero_holds_at_bound;
    bool balance_stays_int;  // int start and int stakes: the balance is an int throughout
    bool short_at_target;    // balance < target holds for a balance of exactly `target` cents
};

// The tests before a spin, on whole cents (see stake_table.hpp).
inline Holds stake_leaves_at_least_floor(const CentsTable& c, std::size_t k, const CentsBalance& b) {
    const std::int64_t after = b.cents - c.stake[k];
    return after > c.floor || (after == c.floor && c.floor_holds_at_bound[k][b.is_int]) ? Holds::yes : Holds::no;
}
inline Holds stake_leaves_at_least_zero(const CentsTable& c, std::size_t k, const CentsBalance& b) {
    const std::int64_t after = b.cents - c.stake[k];
    return after > 0 || (after == 0 && c.zero_holds_at_bound[k][b.is_int]) ? Holds::yes : Holds::no;
}
inline Holds short_of_target(const CentsTable& c, const CentsBalance& b) {
    return b.cents < c.target || (b.cents == c.target && c.short_at_target) ? Holds::yes : Holds::no;
}
inline bool within_table_limit(const CentsTable&, std::size_t) { return true; }

// What every play-through with the same arguments starts from: the stake
// table, and the same amounts in whole cents when they allow it.
struct PlayRules : StakeTable<Amount> {
    std::optional<CentsTable> cents;
};

// Fills `play` for `option` (the simulator's, by default) and the table
// limit, if any; false when some int amount of it would not fit in 64 bits.
bool make_play_rules(const Amount& base_unit, const Amount& initial_balance, const Amount& goal, const Amount& max_loss,
                     PlayRules& play, const rules::Option& option = rules::kOption1,
                     const std::optional<Amount>& max_bet = std::nullopt);

// Where a play-through stands between two spins.
struct Spot {
    Amount balance;
    std::size_t index = 0;  // the step of the next stake
};

inline Spot first_spot(const PlayRules& play) { return {play.start, 0}; }

// Draws made one at a time by someone else (the interpreter's generator
// itself), for play-throughs too short to be worth taking its state in.
class Draws {
public:
    // randint(0, 36); -1 when the draw failed.
    virtual int roulette() = 0;

protected:
    ~Draws() = default;
};

// What a play-through asks of whoever runs it.
class Pacer {
public:
    enum class Next { go_on, hand_over, fail };
    static constexpr int kSpinsPerCheck = 1024;

    // Counts a spin about to be made: true every so many, when check() is
    // to be asked before it.
    bool check_due() {
        if (--countdown_ != 0) return false;
        countdown_ = kSpinsPerCheck;
        return true;
    }
    Next check() { return checkpoint(); }
    // Loads `generator` before its first draw; false when that failed.
    bool ready(Twister& generator) {
        if (!attached_) attached_ = attach(generator);
        return attached_;
    }
    bool attached() const { return attached_; }

protected:
    ~Pacer() = default;
    void detached() { attached_ = false; }
    // The next checkpoint comes before the spin after `spins` more.
    void check_after(int spins) { countdown_ = spins; }

private:
    virtual bool attach(Twister& generator) = 0;
    // Between two spins; may hand the play-through over or fail it.
    virtual Next checkpoint() = 0;

    bool attached_ = false;
    int countdown_ = kSpinsPerCheck;
};

enum class Outcome {
    yes,          // the goal was reached
    no,           // the next stake would cross the loss limit or the balance, or the progression ran out
    none,         // neither (a NaN amount, or the table limit)
    handed_over,  // stopped between two spins at `at`: an int left 64 bits, or the pacer asked
    failed,       // the pacer or a draw failed
};

// Plays on from `at` until the play-through ends or stops; `at` follows it.
// The first form draws from `generator` once the pacer has loaded it, the
// second from `draws`.
Outcome play(const PlayRules& play, Twister& generator, Pacer& pacer, Spot& at);
Outcome play(const PlayRules& play, Draws& draws, Pacer& pacer, Spot& at);

// Play-throughs one after another, as an estimate makes them.
struct Tally {
    int ended = 0;               // play-throughs that ended (yes, no or none)
    long yes = 0;                // of them, those that reached the goal
    Outcome last = Outcome::no;  // how the last one played ended or stopped
};

// Plays up to `count` play-throughs, the first on from `at` and the others
// from the start; stops early at one that stops (handed over or failed),
// which `at` then follows.
Tally play_many(const PlayRules& play, Twister& generator, Pacer& pacer, int count, Spot& at);
Tally play_many(const PlayRules& play, Draws& draws, Pacer& pacer, int count, Spot& at);

// One play-through replayed over given draws (the results of the spins that
// carried a bet), round by round, by the same play as above.
struct Replay {
    enum class Ending { goal, loss_limit, over_balance, progression_end, table_limit, draws_ran_out, overflow };
    Outcome verdict = Outcome::none;  // yes, no or none, as the simulator gives it
    Ending ending = Ending::goal;
    std::size_t draws_used = 0;
    std::vector<Amount> balances;  // after each round
    Spot at;                       // where play stopped
};

// Draws are asked of `draws` one at a time, each just before the spin it is
// for: none is taken once play has stopped. The first -1 ends the replay with
// draws_ran_out; whoever gives the draws knows whether they ended or failed.
Replay replay(const PlayRules& play, Draws& draws);

}  // namespace velmar::native
