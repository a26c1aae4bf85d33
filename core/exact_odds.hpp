// Exact odds of one play-through: the probability of each way it can end,
// the expected balance when it ends and the expected number of spins.
//
// The amounts follow the play-through's own double arithmetic step for step
// (stakes, payouts and every balance rounded to cents as the interpreter's
// round(x, 2) does), so the chain below is the play-through's own, not a
// whole-cent approximation of it.
//
// Between two wins the play is deterministic: from a cycle-start balance B at
// step 0, losses at steps 0..k-1 and a win at step k lead to one new
// cycle-start balance B'(k). So the play-through is a Markov chain over
// cycle-start balances with at most one transition per step. Each state's
// answers are a linear combination of its successors'; a win that returns to
// B itself (a self-return) is solved in closed form, p = a / (1 - r). When
// no other win leads back to a balance through others (wins never lower the
// cycle-start balance, or never raise it: every case whose stakes are whole
// cents), each balance is solved once its successors are. Otherwise the
// balances that lead to one another are solved together as one linear system.
#pragma once

#include <cstddef>
#include <optional>

namespace velmar::odds {

struct Case {
    double base_unit = 0;
    double initial_balance = 0;
    double goal = 0;
    double max_loss = 0;
    int option = 1;                 // 1: eight straight-up bets, 2: four splits
    std::optional<double> max_bet;  // the table's limit on a quarter of the stake
};

struct Endings {
    double p_goal = 0;
    double p_loss_limit = 0;
    double p_progression_end = 0;
    double p_table_limit = 0;
    double expected_final_balance = 0;
    double expected_spins = 0;
};

enum class Refusal {
    none,
    not_finite,         // an argument is NaN or infinite
    bad_option,         // option other than 1 or 2
    overflow,           // a stake, payout or balance would not be finite
    too_many_balances,  // more cycle-start balances than the limit
    group_too_large,    // too many balances lead to one another to solve them together
};

struct Answer {
    Refusal refusal = Refusal::none;
    Endings endings;  // meaningful when refusal is none
};

constexpr std::size_t kMaxBalances = 10'000'000;

// The win probability of one spin on the single-zero wheel (8 of 37 numbers).
constexpr double kWin = 8.0 / 37.0;
constexpr double kLoss = 29.0 / 37.0;

Answer exact_odds(const Case& c, std::size_t max_balances = kMaxBalances);

}  // namespace velmar::odds
