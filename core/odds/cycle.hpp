// One cycle of play and the figures it adds up.
//
// A cycle starts at step 0 of the progression with some balance and runs
// until a win or an ending. Before the spin at step k the play-through's
// tests run in its order (the loss limit, the stake against the balance, the
// goal, the table limit); the first that fails ends play. Otherwise the stake
// is placed (the balance rounded to cents), and the spin is won with
// probability kWin, which starts a new cycle at the balance plus the payout
// (rounded to cents), or lost, which goes on to step k + 1; a loss at the
// last step ends play with the progression. So one cycle is a list of wins,
// each with its probability from the cycle's start, and one ending with its
// probability: Cycle::next() reports them in play order, and tallies the
// expected rounds and amount staked of the cycle itself as it goes.
//
// Every answer is a vector of figures (Figures), one value per Figure:
// the probability of each ending, and the expected final balance, rounds,
// amount staked and progression starts (cycles that stake at least one
// round), so the solvers add them up in one loop.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "../cents.hpp"
#include "../stake_table.hpp"
#include "odds.hpp"

namespace velmar::odds {

// The amounts every cycle uses, computed once in the play-through's order.
using Rules = native::StakeTable<double>;

// The rules of the case; false when a stake, a payout or a limit is not finite.
bool make_rules(const Case& c, Rules* r);
// The case's amounts and option checked, and its rules made: Refusal::none,
// or why not (every entry point checks a case so).
Refusal check(const Case& c, Rules* rules);

// What a state's answer holds, one value each.
enum class Figure { goal, loss_limit, progression_end, table_limit, final_balance, rounds, staked, starts };
constexpr std::size_t kFigures = 8;

struct Figures {
    std::array<double, kFigures> value{};

    double& operator[](Figure f) { return value[static_cast<std::size_t>(f)]; }
    double operator[](Figure f) const { return value[static_cast<std::size_t>(f)]; }
    // This += other, or += weight × other, figure by figure.
    void add(const Figures& other) {
        for (std::size_t i = 0; i < kFigures; ++i) value[i] += other.value[i];
    }
    void add(const Figures& other, double weight) {
        for (std::size_t i = 0; i < kFigures; ++i) value[i] += weight * other.value[i];
    }
};

// The endings clamped to [0, 1] and made to add up to 1, with the other
// figures, as an answer.
Answer answer_of(const Figures& f);

// The tests before the spin at step k, in play order; the ending if one fails.
inline std::optional<Figure> stop_before(const Rules& r, std::size_t k, double balance) {
    switch (native::stop_before(r, k, balance)) {
        case native::Stop::go_on: return std::nullopt;
        case native::Stop::table_limit: return Figure::table_limit;
        default: return balance >= r.target ? Figure::goal : Figure::loss_limit;
    }
}

// The chance of a win at each step of a cycle, as Cycle works it out (the
// same doubles): reaching the step, then the win.
inline std::array<double, native::kMaxSteps> win_weights(const Rules& r) {
    std::array<double, native::kMaxSteps> weights{};
    double reach = 1;
    for (std::size_t k = 0; k < r.steps; ++k) {
        weights[k] = reach * kWin;
        reach *= kLoss;
    }
    return weights;
}

// One cycle from its start balance at step 0, one event at a time: each win
// (a new cycle start, with its probability) and finally the cycle's ending.
class Cycle {
public:
    enum class EventKind { win, end, overflow };
    struct Event {
        EventKind kind;
        double balance;      // the next cycle's start (win), or the balance when play stops (end)
        double probability;  // from this cycle's start
        Figure ending;       // (end)
        std::size_t step;    // (win) the step won at
    };

    explicit Cycle(double start) : balance_(start) {}

    Event next(const Rules& r) {
        if (lost_) {  // the loss beside the win reported last
            lost_ = false;
            reach_ *= kLoss;
            if (++step_ == r.steps) return {EventKind::end, balance_, reach_, Figure::progression_end, 0};
        }
        if (const auto ending = stop_before(r, step_, balance_)) return {EventKind::end, balance_, reach_, *ending, 0};
        rounds_ += reach_;
        staked_ += reach_ * r.placed[step_];
        balance_ = native::round_cents(balance_ - r.placed[step_]);
        const double won = native::round_cents(balance_ + r.payout[step_]);
        if (!std::isfinite(balance_) || !std::isfinite(won)) return {EventKind::overflow, 0, 0, Figure::goal, 0};
        lost_ = true;
        return {EventKind::win, won, reach_ * kWin, Figure::goal, step_};
    }

    // The balance once the last stake reported is placed (the start before
    // the first): where a loss of that round leaves it.
    double balance() const { return balance_; }
    // The expected rounds and amount staked of the cycle itself, once it has ended.
    double rounds() const { return rounds_; }
    double staked() const { return staked_; }

private:
    std::size_t step_ = 0;
    double balance_;
    double reach_ = 1;  // probability of getting to the spin at step_
    double rounds_ = 0;
    double staked_ = 0;
    bool lost_ = false;
};

// One cycle-start balance's own cycle: how it ends (the balance, the
// probability and which ending), its expected rounds and stakes, and the
// probability of leaving it by anything but a self-return (1 - r in
// p = a + r p), and whether it starts the progression with a stake (the
// tests before its first spin pass).
struct Own {
    double end_balance = 0;
    double end_probability = 0;
    double cycle_rounds = 0;
    double cycle_staked = 0;
    double leaving = 0;
    Figure ending = Figure::goal;
    bool starts = false;

    void end(const Cycle::Event& e, const Cycle& cycle) {
        end_balance = e.balance;
        end_probability = e.probability;
        ending = e.ending;
        cycle_rounds = cycle.rounds();
        cycle_staked = cycle.staked();
        starts = cycle.rounds() > 0;  // the first round was played: every later one is reached through it
        leaving += e.probability;
    }
    // a in p = a + r p, for every figure at once.
    Figures sum() const {
        Figures f;
        f[ending] = end_probability;
        f[Figure::final_balance] = end_probability * end_balance;
        f[Figure::rounds] = cycle_rounds;
        f[Figure::staked] = cycle_staked;
        f[Figure::starts] = starts ? 1 : 0;
        return f;
    }
};

}  // namespace velmar::odds
