// One play-through of the simulator's rules ("option 1") on native amounts
// and the interpreter's own draws: the same stakes, balances, tests and
// verdict as the interpreter computes them, spin for spin.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "amount.hpp"
#include "progressions.hpp"
#include "twister.hpp"

namespace velmar::native {

constexpr std::size_t kSteps = rules::kProgressionOption1.size();

// What every play-through with the same arguments starts from.
struct Table {
    Amount start;                       // round(initial_balance, 2): the first balance
    Amount max_loss;                    // round(max_loss, 2)
    Amount goal;                        // round(goal, 2)
    Amount floor;                       // start - max_loss: a stake may not take the balance below it
    Amount target;                      // start + goal: the balance that reaches the goal
    std::array<Amount, kSteps> stake;   // round((8 × base_unit) × prog[i], 2)
    std::array<Amount, kSteps> placed;  // round(stake[i], 2): what a spin takes from the balance
    std::array<Amount, kSteps> payout;  // (36 × base_unit) × prog[i]: what a win at step i adds

    // The same amounts in whole cents, when every balance the interpreter
    // would compute is the float (or int) nearest to a whole number of cents
    // that these give by plain integer arithmetic: see make_table.
    struct Cents {
        std::int64_t start, floor, target;
        std::array<std::int64_t, kSteps> stake, payout;
        bool balance_stays_int;  // int start and int stakes: the balance is an int throughout
        bool short_at_target;    // balance < target holds for a balance of exactly `target` cents
    };
    std::optional<Cents> cents;
};

// Fills `table`; false when some int amount of it would not fit in 64 bits.
bool make_table(const Amount& base_unit, const Amount& initial_balance, const Amount& goal, const Amount& max_loss,
                Table& table);

// Where a play-through stands between two spins.
struct Spot {
    Amount balance;
    std::size_t index = 0;  // the step of the next stake
};

inline Spot first_spot(const Table& table) { return {table.start, 0}; }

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
    none,         // neither (a NaN amount)
    handed_over,  // stopped between two spins at `at`: an int left 64 bits, or the pacer asked
    failed,       // the pacer or a draw failed
};

// Plays on from `at` until the play-through ends or stops; `at` follows it.
// The first form draws from `generator` once the pacer has loaded it, the
// second from `draws`.
Outcome play(const Table& table, Twister& generator, Pacer& pacer, Spot& at);
Outcome play(const Table& table, Draws& draws, Pacer& pacer, Spot& at);

// Play-throughs one after another, as an estimate makes them.
struct Tally {
    int ended = 0;               // play-throughs that ended (yes, no or none)
    long yes = 0;                // of them, those that reached the goal
    Outcome last = Outcome::no;  // how the last one played ended or stopped
};

// Plays up to `count` play-throughs, the first on from `at` and the others
// from the start; stops early at one that stops (handed over or failed),
// which `at` then follows.
Tally play_many(const Table& table, Twister& generator, Pacer& pacer, int count, Spot& at);
Tally play_many(const Table& table, Draws& draws, Pacer& pacer, int count, Spot& at);

}  // namespace velmar::native
