// The exact odds against an enumeration of every sequence of wins and
// losses, spin by spin, on cases small enough to enumerate; against the same
// play-through as a chain over (balance, step), where balances lead back to
// one another; each way of solving against the others; against figures
// worked out independently; and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/cents.hpp"
#include "core/odds/odds.hpp"
#include "core/progressions.hpp"
#include "odds_case.hpp"

namespace {

using velmar::native::round_cents;
using velmar::odds::Answer;
using velmar::odds::Case;
using velmar::odds::Endings;
using velmar::odds::exact_odds;
using velmar::odds::Limits;
using velmar::odds::Method;
using velmar::odds::Refusal;

// Every figure of an answer: each comparison below goes through them all,
// so none can be left out of one.
const struct {
    const char* name;
    double Endings::*value;
} kFigures[] = {
    {"p_goal", &Endings::p_goal},
    {"p_loss_limit", &Endings::p_loss_limit},
    {"p_progression_end", &Endings::p_progression_end},
    {"p_table_limit", &Endings::p_table_limit},
    {"expected_final_balance", &Endings::expected_final_balance},
    {"expected_rounds", &Endings::expected_rounds},
    {"expected_staked", &Endings::expected_staked},
    {"expected_progression_starts", &Endings::expected_progression_starts},
};
static_assert(sizeof(Endings) == std::size(kFigures) * sizeof(double), "a figure of Endings left out of kFigures");

std::string text(const Case& c) {
    std::ostringstream os;
    os << "(" << c.base_unit << ", " << c.initial_balance << ", " << c.goal << ", " << c.max_loss << ", option "
       << c.option;
    if (c.max_bet) os << ", max_bet " << *c.max_bet;
    os << ")";
    return os.str();
}

// Every draw sequence, one spin at a time, as the play-through plays it.
// Paths below `kNegligible` are dropped and their mass counted, so that a case
// whose balance can return to itself still ends.
class Enumeration {
public:
    static constexpr double kNegligible = 1e-24;

    explicit Enumeration(const Case& c)
        : c_(c), opt_(c.option == 1 ? velmar::rules::kOption1 : velmar::rules::kOption2) {
        start_ = round_cents(c.initial_balance);
        max_loss_ = round_cents(c.max_loss);
        goal_ = round_cents(c.goal);
        play(start_, 0, 1.0, 0);
    }

    Endings endings;
    double dropped = 0;

private:
    void end(double balance, double prob, int rounds, double Endings::*ending) {
        endings.*ending += prob;
        endings.expected_final_balance += prob * balance;
        endings.expected_rounds += prob * rounds;
    }

    void play(double balance, std::size_t index, double prob, int rounds) {
        if (prob < kNegligible) {
            dropped += prob;
            return;
        }
        const double stake = round_cents((opt_.positions * c_.base_unit) * opt_.progression[index]);
        bool loss = false, stop = true;
        if (!((balance - stake) >= (start_ - max_loss_)))
            loss = true;
        else if (!((balance - stake) >= 0))
            loss = true;
        else if (!(balance < (start_ + goal_)))
            ;
        else if (c_.max_bet && !(round_cents(stake / 4) <= *c_.max_bet))
            ;
        else
            stop = false;
        if (stop) {
            end(balance, prob, rounds,
                balance >= start_ + goal_ ? &Endings::p_goal
                : loss                    ? &Endings::p_loss_limit
                                          : &Endings::p_table_limit);
            return;
        }
        endings.expected_staked += prob * round_cents(stake);
        if (index == 0) endings.expected_progression_starts += prob;
        balance = round_cents(balance - round_cents(stake));
        const double won = round_cents(balance + (opt_.return_per_unit * c_.base_unit) * opt_.progression[index]);
        play(won, 0, prob * (8.0 / 37.0), rounds + 1);
        if (index + 1 == opt_.steps)
            end(balance, prob * (29.0 / 37.0), rounds + 1, &Endings::p_progression_end);
        else
            play(balance, index + 1, prob * (29.0 / 37.0), rounds + 1);
    }

    Case c_;
    velmar::rules::Option opt_;
    double start_, max_loss_, goal_;
};

// The same play-through as a chain over (balance, step) before each spin,
// solved by sweeping its equations until they no longer move: a method
// that needs no order of the balances, for cases whose wins lead back.
Endings spin_chain(const Case& c) {
    const velmar::rules::Option& opt = c.option == 1 ? velmar::rules::kOption1 : velmar::rules::kOption2;
    const double start = round_cents(c.initial_balance), max_loss = round_cents(c.max_loss), goal = round_cents(c.goal);
    struct Node {
        double balance;
        std::size_t step;
        bool stops;
        double Endings::*ending;
        int win = -1, loss = -1;  // -1: the loss ends the progression
        double after;             // the balance after the spin
        double placed;            // the stake it takes
    };
    std::vector<Node> nodes;
    std::map<std::pair<double, std::size_t>, int> ids;
    auto id_of = [&](double balance, std::size_t step) {
        const auto [it, added] = ids.emplace(std::make_pair(balance + 0.0, step), static_cast<int>(nodes.size()));
        if (added) nodes.push_back({balance + 0.0, step, false, nullptr, -1, -1, 0.0, 0.0});
        return it->second;
    };
    id_of(start, 0);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const double b = nodes[n].balance;
        const std::size_t k = nodes[n].step;
        const double stake = round_cents((opt.positions * c.base_unit) * opt.progression[k]);
        const bool loss = !((b - stake) >= (start - max_loss)) || !((b - stake) >= 0);
        if (loss || !(b < start + goal) || (c.max_bet && !(round_cents(stake / 4) <= *c.max_bet))) {
            nodes[n].stops = true;
            nodes[n].ending = b >= start + goal ? &Endings::p_goal
                              : loss            ? &Endings::p_loss_limit
                                                : &Endings::p_table_limit;
            continue;
        }
        const double after = round_cents(b - round_cents(stake));
        const double won = round_cents(after + (opt.return_per_unit * c.base_unit) * opt.progression[k]);
        const int win = id_of(won, 0);
        const int lost = k + 1 == opt.steps ? -1 : id_of(after, k + 1);
        nodes[n].win = win;
        nodes[n].loss = lost;
        nodes[n].after = after;
        nodes[n].placed = round_cents(stake);
    }
    std::vector<Endings> v(nodes.size());
    for (bool moved = true; moved;) {
        moved = false;
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            const Node& node = nodes[n];
            Endings e;
            if (node.stops) {
                e.*node.ending = 1;
                e.expected_final_balance = node.balance;
            } else {
                const Endings& w = v[static_cast<std::size_t>(node.win)];
                Endings l;
                if (node.loss < 0) {
                    l.p_progression_end = 1;
                    l.expected_final_balance = node.after;
                } else {
                    l = v[static_cast<std::size_t>(node.loss)];
                }
                for (const auto& figure : kFigures)
                    e.*figure.value = (8.0 / 37.0) * (w.*figure.value) + (29.0 / 37.0) * (l.*figure.value);
                e.expected_rounds += 1;
                e.expected_staked += node.placed;
                if (node.step == 0) e.expected_progression_starts += 1;
            }
            for (const auto& figure : kFigures) {
                const double now = e.*figure.value, before = v[n].*figure.value;
                moved = moved || std::fabs(now - before) > 1e-15 * (1 + std::fabs(now));
            }
            v[n] = e;
        }
    }
    return v[0];
}

Endings solved(const Case& c, Method method = Method::automatic) {
    Limits limits;
    limits.method = method;
    const Answer a = exact_odds(c, limits);
    EXPECT_EQ(a.refusal, Refusal::none) << text(c);
    return a.endings;
}

void expect_near(double expected, double actual, double relative, double absolute, const char* what, const Case& c) {
    EXPECT_LE(std::fabs(expected - actual), relative * std::fabs(expected) + absolute)
        << what << " of " << text(c) << ": expected " << expected << ", got " << actual;
}

// Every figure of `actual` against `expected`; `how` names the comparison.
void expect_figures_near(const Endings& expected, const Endings& actual, double relative, double absolute,
                         const Case& c, const std::string& how) {
    for (const auto& figure : kFigures)
        expect_near(expected.*figure.value, actual.*figure.value, relative, absolute, (how + figure.name).c_str(), c);
}

const char* name_of(Method method) {
    switch (method) {
        case Method::automatic: return "automatic: ";
        case Method::elimination: return "elimination: ";
        case Method::sweeps: return "sweeps: ";
    }
    return "";
}

TEST(ExactOdds, AgreesWithEveryDrawSequence) {
    const Case cases[] = {
        make(1, 100, 10, 100),           // the first independent figure
        make(1, 30, 10, 30),             // few spins per cycle
        make(1, 30, 10, 30, 1, 2.0),     // the table limit stops the stake of 16 (a quarter is 4)
        make(0.1, 5, 1.5, 4.35),         // cents that doubles do not hold exactly
        make(0.37, 12.345, 0.5, 9.995),  // rounded inputs, halves
        make(1, 20, 5, 20, 2),           // splits
        make(1, 504, 1, 504, 2),         // splits: a win at step 15 returns to the start, again and again
        make(0.5, 60, 3, 60, 2, 3.0),    // splits under a table limit
        make(-1, 10, 30, 5),             // a negative base unit: each loss raises the balance
        make(1, 100, 0, 100),            // the goal is reached before the first spin
        make(1, 100, 10, 7),             // the loss limit stops the first stake
        make(1, 20, 10, 50),             // a stake may not exceed the balance, loss limit or not
        make(2, 100, 10, 100, 1, -1.0),  // the table refuses every stake
    };
    // The acyclic walk where it answers, and the stored chain with either
    // way of solving its groups.
    for (const Case& c : cases) {
        const Enumeration brute(c);
        ASSERT_LT(brute.dropped, 1e-13) << text(c);
        for (Method method : {Method::automatic, Method::elimination, Method::sweeps}) {
            const Endings exact = solved(c, method);
            expect_figures_near(brute.endings, exact, 1e-12, 1e-13, c, name_of(method));
            EXPECT_NEAR(exact.p_goal + exact.p_loss_limit + exact.p_progression_end + exact.p_table_limit, 1.0, 1e-14)
                << text(c);
        }
    }
}

// Splits of 0.00125 stake 0.005 a position, rounded up to 0.01 a spin:
// a win at step 0 raises the balance by 0.01, one at step 3 lowers it by
// 0.02, so balances lead back to one another and are solved together.
TEST(ExactOdds, SolvesBalancesThatLeadBackToOneAnother) {
    const Case cases[] = {
        make(0.00125, 0.3, 0.05, 0.3, 2), make(0.0063, 1.5, 0.2, 1.2, 2),
        make(0.0013, 0.6, 0.03, 0.8, 2, 0.01),  // every ending but the progression's
    };
    for (const Case& c : cases) {
        const Endings by_spin = spin_chain(c);
        for (Method method : {Method::automatic, Method::elimination, Method::sweeps}) {
            const Endings exact = solved(c, method);
            expect_figures_near(by_spin, exact, 1e-10, 1e-13, c, name_of(method));
            EXPECT_GT(exact.p_goal, 1e-3) << text(c);  // not a case that ends at once
        }
    }
}

// A group of balances too large for the spin-by-spin chain: elimination and
// sweeps, two ways to the same figures, agree. Four-decimal splits such as
// 0.0294 lower the balance by up to 3 places, so their runs go quiet later.
TEST(ExactOdds, EliminationAndSweepsAgree) {
    const Case cases[] = {make(1.214, 1000, 50, 1000, 2), make(0.049, 300, 30, 300, 2, 20.0),
                          make(0.0294, 300, 30, 300, 2)};
    for (const Case& c : cases) {
        const Endings a = solved(c, Method::elimination), b = solved(c, Method::sweeps);
        expect_figures_near(a, b, 1e-10, 1e-13, c, "elimination against sweeps: ");
        EXPECT_GT(a.p_goal, 1e-3) << text(c);
    }
}

TEST(ExactOdds, MatchesIndependentFigures) {
    const Case w1 = make(1, 100, 10, 100);
    const Endings e = solved(w1);
    expect_near(0.7857847352359278, e.p_goal, 1e-13, 0, "p_goal", w1);
    expect_near(0.21421526476407216, e.p_loss_limit, 1e-13, 0, "p_loss_limit", w1);
    expect_near(98.74553877004362, e.expected_final_balance, 1e-13, 0, "final balance", w1);
    expect_near(4.461661005604238, e.expected_rounds, 1e-13, 0, "rounds", w1);

    // Whole cents would give 0.2537 here: the loss limit and the goal are
    // differences of doubles, and the tests compare with those.
    const Case cents = make(0.2, 123.04, 43.37, 22.4);
    expect_near(0.24792216545389859, solved(cents).p_goal, 1e-13, 0, "p_goal", cents);
}

// A base unit of 0 stakes nothing and wins nothing: the balance never moves
// and play ends only when 27 (or 29) losses in a row run out the progression.
TEST(ExactOdds, BaseUnitZeroEndsOnlyWithTheProgression) {
    for (int option : {1, 2}) {
        const Case c = make(0, 100, 10, 100, option);
        const Endings e = solved(c);
        const double steps = option == 1 ? 27 : 29;
        const double all_lost = std::pow(29.0 / 37.0, steps);
        EXPECT_DOUBLE_EQ(e.p_progression_end, 1.0) << text(c);
        EXPECT_DOUBLE_EQ(e.expected_final_balance, 100.0) << text(c);
        // The expected wait for `steps` losses in a row; each progression
        // ends with a win or with them, so it starts 1 / all_lost times.
        expect_near((1 - all_lost) / ((8.0 / 37.0) * all_lost), e.expected_rounds, 1e-12, 0, "rounds", c);
        expect_near(1 / all_lost, e.expected_progression_starts, 1e-12, 0, "progression starts", c);
    }
}

TEST(ExactOdds, RefusesWhatItCannotAnswerExactly) {
    const struct {
        Case c;
        Refusal why;
    } cases[] = {
        {make(NAN, 100, 10, 100), Refusal::not_finite},
        {make(1, INFINITY, 10, 100), Refusal::not_finite},
        {make(1, 100, 10, 100, 1, -INFINITY), Refusal::not_finite},
        {make(1, 100, 10, 100, 3), Refusal::bad_option},
        {make(1, 100, 10, 100, 0), Refusal::bad_option},
        {make(1e307, 100, 10, 100), Refusal::overflow},  // 36 × 1e307 is no longer finite
        {make(1, 1.7e308, 1.7e308, 1), Refusal::overflow},
    };
    for (const auto& t : cases) EXPECT_EQ(exact_odds(t.c).refusal, t.why) << text(t.c);
}

// The budget: a case refused from the estimate before any work (with what
// it would need), one with no estimate (stakes below 0: no lattice) whose
// stored chain outgrows it, and the same answered with the memory it needs;
// the caller's objects for the list a call returns, counted in the
// estimate, and what the process holds besides counted against it.
TEST(ExactOdds, StaysWithinItsMemoryBudget) {
    Limits small;
    small.max_bytes = 1 << 20;
    const Answer estimated = exact_odds(make(0.01, 100000, 1000000, 100000), small);
    EXPECT_EQ(estimated.refusal, Refusal::over_budget);
    EXPECT_GT(estimated.bytes_needed, std::size_t{1} << 30);

    const Case grows = make(-0.01, 300, 100, 300, 2);
    EXPECT_EQ(exact_odds(grows, small).refusal, Refusal::over_budget);
    EXPECT_EQ(exact_odds(grows, small).bytes_needed, 0u);
    EXPECT_EQ(exact_odds(grows).refusal, Refusal::none);

    const Case w1 = make(1, 100, 10, 100);
    Limits answer;
    answer.max_bytes = 8 << 20;
    answer.answer_point_bytes = 1 << 20;  // 10 final balances: 10 MB for the caller's list
    const auto refused = velmar::odds::distribution(w1, answer);
    EXPECT_EQ(refused.refusal, Refusal::over_budget);
    EXPECT_GE(refused.bytes_needed, std::size_t{10} << 20);
    answer.answer_point_bytes = 1 << 10;
    EXPECT_EQ(velmar::odds::distribution(w1, answer).refusal, Refusal::none);
    answer.outside = 8 << 20;  // the process holds it all already
    EXPECT_EQ(exact_odds(w1, answer).refusal, Refusal::over_budget);
}

// The estimate counts only the balances a win can lead to: with stakes of
// 400 and more, 1000 can play few steps, and the payouts of the later,
// larger ones are never won. Both cases were once refused far above these
// budgets (the second leads back to itself, so its chain is stored).
TEST(ExactOdds, EstimatesOnlyThePayoutsThatCanBeWon) {
    const struct {
        Case c;
        std::size_t budget;
    } cases[] = {{make(50.001, 1000, 1000, 1000), std::size_t{16} << 20},
                 {make(2.004, 1000, 1000, 1000, 2), std::size_t{48} << 20}};
    for (const auto& t : cases) {
        Limits limits;
        limits.max_bytes = t.budget;
        const Answer a = exact_odds(t.c, limits);
        EXPECT_EQ(a.refusal, Refusal::none) << text(t.c) << " needs " << a.bytes_needed;
        EXPECT_GT(a.endings.p_goal, 0.3) << text(t.c);
    }
}

// The poll is called while the work runs, and stopping it is a refusal.
TEST(ExactOdds, StopsWhenThePollSaysSo) {
    int polls = 0;
    Limits limits;
    limits.poll_interval = std::chrono::milliseconds(0);
    limits.context = &polls;
    limits.poll = [](void* context) { return ++*static_cast<int*>(context) == 3; };
    EXPECT_EQ(exact_odds(make(0.014, 1000, 100, 1000, 2), limits).refusal, Refusal::stopped);
    EXPECT_EQ(polls, 3);
}

}  // namespace
