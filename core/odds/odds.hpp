// Exact odds of one play-through: the probability of each way it can end,
// the expected balance when it ends, the expected number of rounds staked,
// the expected amount staked and the expected number of times the
// progression starts with a stake; the distribution of the final balance;
// and the total of many independent sessions.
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
// transitions are stored and the balances that lead to one another solved
// together, forward from the start: how often play starts a cycle at each
// balance, which also gives the probability of every final balance (the
// distribution) and, convolved, the total of many sessions.
//
// Every container that grows with the case counts its bytes against the
// call's budget before it allocates, so a case that does not fit stops
// there, and the long loops call the caller's poll now and then.
//
// The files of core/odds/, each a concept, in the order the work uses them:
//   odds.hpp/.cpp        this interface and the entry points
//   budget.hpp           the call's memory and poll, and the allocator that counts
//   cycle.hpp/.cpp       one cycle's walk and the figures it adds up
//   balances.hpp/.cpp    numbering the cycle-start balances, and the estimate before the work
//   acyclic.hpp/.cpp     the solve when no balance leads back to one still open
//   chain.hpp/.cpp       the stored graph, its groups (Tarjan) and the forward solve
//   band_solver.hpp      a group's equations by banded elimination (no roulette in it)
//   sweeps.hpp           a group's equations by sweeps (no roulette in it)
//   sessions.hpp/.cpp    the total of many sessions: a convolution by transforms
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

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
    double expected_rounds = 0;  // the rounds played, one stake placed in each
    double expected_staked = 0;  // the sum of the rounds' stakes placed
    // How often the progression starts with a stake placed: the first
    // round, if it is played, and the round after each win that play goes
    // on from (the cycles that stake at least one round).
    double expected_progression_starts = 0;
};

enum class Refusal {
    none,
    not_finite,   // an argument is NaN or infinite
    bad_option,   // option other than 1 or 2
    overflow,     // a stake, payout or balance would not be finite
    over_budget,  // the work would need more memory than the call may take
    unsettled,    // balances that lead to one another: the sweeps (or the drawdown's flow) did not settle
    stopped,      // the caller's poll asked to stop
};

// How a balance group that leads back to itself is solved: automatic picks
// elimination when it is small enough, else sweeps; the others force one
// (for checking one against the other). The two forced ones also skip the
// acyclic solve, so every case goes through the stored chain.
enum class Method { automatic, elimination, sweeps };

constexpr std::size_t kMaxBytes = std::size_t{512} << 20;

// The memory the calls running in one process hold at once, every thread's
// together: each call takes from it as it allocates and gives back as it
// frees, and whatever it still holds when it ends.
class Pool {
public:
    // Takes `bytes` if what the calls hold stays within `room` with them;
    // false, taking nothing, otherwise.
    bool take(std::size_t bytes, std::size_t room) {
        std::size_t held = held_.load();
        do {
            if (bytes > room || held > room - bytes) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void give(std::size_t bytes) { held_ -= bytes; }
    std::size_t held() const { return held_.load(); }

private:
    std::atomic<std::size_t> held_{0};
};

// What one call may take: memory, counted as it is allocated (with the
// objects the caller makes of a list the call returns), and a poll the
// long work calls now and then (from the working thread) that returns true
// to stop it.
struct Limits {
    // The budget: what the calls hold, with what the process held besides
    // them when this call started (`outside`), stays within it.
    std::size_t max_bytes = kMaxBytes;
    std::size_t outside = 0;
    Pool* pool = nullptr;  // every call's holdings in the process; none: this call's alone
    // Bytes the caller takes for each point of a list returned (its objects,
    // beyond the core's own pair of doubles).
    double answer_point_bytes = 0;
    bool (*poll)(void* context) = nullptr;
    void* context = nullptr;
    std::chrono::milliseconds poll_interval{20};
    Method method = Method::automatic;
    // Sums of products at the most for the totals of sessions() by direct
    // convolution; beyond, by transforms.
    double direct_sums = 2e7;
    // Visits of a balance again within one level of drawdown() (where wins
    // lower a balance, flow comes back round), in all, before it gives up
    // (unsettled): about a second of work.
    double drawdown_revisits = 1e7;
};

struct Answer {
    Refusal refusal = Refusal::none;
    std::size_t bytes_needed = 0;  // over_budget: the estimate, or 0 when the growth itself hit the budget
    Endings endings;               // meaningful when refusal is none
};

// Every final balance with its probability, ascending.
struct Distribution {
    Refusal refusal = Refusal::none;
    std::size_t bytes_needed = 0;
    std::vector<std::pair<double, double>> points;
};

// The total result (final balance minus start, summed) of `count`
// independent sessions, each from the same start with the same settings.
struct Sessions {
    Refusal refusal = Refusal::none;
    std::size_t bytes_needed = 0;
    double p_behind = 0;  // the total below 0
    double expected_result = 0;
    double p5 = 0, p50 = 0, p95 = 0;                // the smallest totals whose cumulative chance reaches them
    std::vector<std::pair<double, double>> points;  // every total with its probability, ascending
};

// The win probability of one spin on the single-zero wheel (8 of 37 numbers).
constexpr double kWin = 8.0 / 37.0;
constexpr double kLoss = 29.0 / 37.0;

// How many sessions sessions() can total within the budget.
struct SessionsFit {
    Refusal refusal = Refusal::none;  // over_budget: not even one session's final balances fit
    std::size_t bytes_needed = 0;
    int count = 0;  // the most sessions, up to the count asked, whose total fits: 0 where none does
};

Answer exact_odds(const Case& c, const Limits& limits = {});
Distribution distribution(const Case& c, const Limits& limits = {});
Sessions sessions(const Case& c, int count, const Limits& limits = {});
SessionsFit sessions_that_fit(const Case& c, int count, const Limits& limits = {});

}  // namespace velmar::odds
