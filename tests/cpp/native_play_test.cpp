// The native play-through of the offline tools: its table built with the
// interpreter's arithmetic (or refused where an int leaves 64 bits), its
// answers and draws against the plain-Python implementation's from the same
// seed, whole cents against float balances, stakes within the balance, play-
// throughs in a row, the hand-over before a draw whose win would overflow, and
// the checkpoints where a caller can pause or stop it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_support.hpp"

namespace velmar::native {
namespace {

using testing::same;
using testing::ScriptedPacer;
using testing::seeded_by_word;
using testing::seeded_like_python;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

Amount I(std::int64_t v) { return Amount::of_int(v); }
Amount F(double v) { return Amount::of_float(v); }

PlayRules table_for(Amount base_unit, Amount initial_balance, Amount goal, Amount max_loss) {
    PlayRules t;
    EXPECT_TRUE(make_play_rules(base_unit, initial_balance, goal, max_loss, t));
    return t;
}

bool fits(Amount base_unit, Amount initial_balance, Amount goal, Amount max_loss) {
    PlayRules t;
    return make_play_rules(base_unit, initial_balance, goal, max_loss, t);
}

char letter(Outcome o) {
    switch (o) {
        case Outcome::yes: return 'y';
        case Outcome::no: return 'n';
        case Outcome::none: return '-';
        case Outcome::handed_over: return 'h';
        case Outcome::failed: return 'f';
    }
    return '?';
}

// Outputs taken from a generator seeded with 42, counted by stepping a fresh one.
int outputs_used(const Twister& after) {
    testing::PlainTwister fresh(seeded_like_python({42}));
    for (int n = 0; n < 100000; ++n) {
        if (fresh.same_as(after)) return n;
        fresh.next();
    }
    return -1;
}

TEST(NativePlay, TableFollowsTheInterpretersArithmetic) {
    PlayRules ints = table_for(I(1), I(100), I(10), I(100));
    EXPECT_TRUE(same(ints.stake[0], I(8)) && same(ints.stake[4], I(16)) && same(ints.stake[26], I(3880)));
    EXPECT_TRUE(same(ints.payout[0], I(36)) && same(ints.payout[26], I(17460)));
    EXPECT_TRUE(same(ints.floor, I(0)) && same(ints.target, I(110)));

    PlayRules floats = table_for(F(0.1), I(100), F(2.675), F(20.125));
    EXPECT_TRUE(same(floats.stake[0], F(0.8)));
    EXPECT_TRUE(same(floats.stake[12], F(10.4)));  // (8 × 0.1) × 13 = 10.400000000000002 before rounding
    EXPECT_TRUE(same(floats.payout[0], F(3.6)));   // (36 × 0.1) × 1, not rounded
    EXPECT_TRUE(same(floats.goal, F(2.67)) && same(floats.max_loss, F(20.12)));
    EXPECT_TRUE(same(floats.start, I(100)) && same(floats.target, F(102.67)) && same(floats.floor, F(79.88)));
}

TEST(NativePlay, NoTableWhenAnIntLeaves64Bits) {
    EXPECT_FALSE(fits(I(kMax / 8), I(100), I(10), I(100)));     // 8 × base unit
    EXPECT_FALSE(fits(I(kMax / 5000), I(100), I(10), I(100)));  // 36 × base unit × 485
    EXPECT_FALSE(fits(I(1), I(kMax), I(10), I(100)));           // start + goal
    EXPECT_FALSE(fits(I(1), I(-100), I(10), I(kMax)));          // start - max_loss
    EXPECT_TRUE(fits(F(1e300), I(kMax), F(1.0), I(5)));         // floats never overflow
}

// Thirty play-throughs in a row from random.seed(42), as the plain-Python
// implementation answers them, and the generator outputs they use.
TEST(NativePlay, AnswersAndDrawsOfTheInterpreter) {
    const struct {
        Amount base_unit, initial_balance, goal, max_loss;
        const char* answers;
        int outputs;
    } cases[] = {
        {I(1), I(100), I(10), I(100), "yyyynyyynnnyyyyyyyyyyynyyynyyy", 252},
        {F(0.1), I(100), I(20), I(100), "nyynyyyyyyynyyyynyyyyyyyyynynn", 2503},
        {F(0.15), F(50.555), F(3.335), F(20.125), "yynyynynnyyyyyyyynynyynyyyyynn", 319},
        {I(1), F(100.5), I(20), F(75.25), "yyynyynnynnynyyyyyyynynyynyyyy", 279},
    };
    for (const auto& c : cases) {
        for (bool whole_cents : {true, false}) {
            PlayRules t = table_for(c.base_unit, c.initial_balance, c.goal, c.max_loss);
            EXPECT_TRUE(t.cents.has_value());
            if (!whole_cents) t.cents.reset();
            Twister g = seeded_like_python({42});
            testing::OneAtATime one_at_a_time(g);
            ScriptedPacer pacer, other_pacer;
            std::string answers, answers_one_at_a_time;
            for (int i = 0; i < 30; ++i) {
                Spot at = first_spot(t), other = first_spot(t);
                answers += letter(play(t, g, pacer, at));
                answers_one_at_a_time += letter(play(t, one_at_a_time, other_pacer, other));
            }
            EXPECT_EQ(answers, c.answers) << whole_cents;
            EXPECT_EQ(answers_one_at_a_time, c.answers) << whole_cents;
            EXPECT_EQ(outputs_used(g), c.outputs) << c.answers;
            EXPECT_TRUE(one_at_a_time.generator().same_as(g));
            EXPECT_EQ(pacer.attaches, 1);
            EXPECT_EQ(other_pacer.attaches, 0);
        }
    }
}

// Balances kept in whole cents must give what float balances give, tests of
// equal cents included (0.1 + 0.2 is above 0.3, so a balance of 0.30 is
// still short of that goal).
TEST(NativePlay, WholeCentsAgreeWithFloatArithmetic) {
    const Amount base_units[] = {F(0.1), F(0.15), F(0.05), F(0.0125), I(1), I(2), F(0.35), F(0.01)};
    const Amount balances[] = {I(100), F(0.3), F(50.555), F(100.1), F(7.7), F(0.1)};
    const Amount goals[] = {F(0.2), I(20), F(3.335), F(2.675), F(0.7)};
    const Amount limits[] = {I(100), F(0.8), F(20.125), F(7.7), F(1.2)};
    int tables = 0;
    for (const Amount& b : base_units)
        for (const Amount& ib : balances)
            for (const Amount& g : goals)
                for (const Amount& ml : limits) {
                    const PlayRules in_cents = table_for(b, ib, g, ml);
                    ASSERT_TRUE(in_cents.cents.has_value());
                    PlayRules in_floats = in_cents;
                    in_floats.cents.reset();
                    Twister g1 = seeded_by_word(static_cast<std::uint32_t>(++tables)), g2 = g1;
                    ScriptedPacer p1, p2;
                    for (int n = 0; n < 20; ++n) {
                        Spot a1 = first_spot(in_cents), a2 = first_spot(in_floats);
                        ASSERT_EQ(play(in_cents, g1, p1, a1), play(in_floats, g2, p2, a2)) << tables << " #" << n;
                        ASSERT_TRUE(same(a1.balance, a2.balance) && a1.index == a2.index) << tables << " #" << n;
                    }
                    ASSERT_TRUE(testing::same_state(g1, g2));
                }
}

TEST(NativePlay, WholeCentsOnlyForAmountsNearWholeCents) {
    EXPECT_FALSE(table_for(F(0.001), I(100), I(10), I(100)).cents);  // pays 0.036 a unit
    EXPECT_FALSE(table_for(I(1), F(1e12), I(10), I(100)).cents);     // beyond 2**33
    EXPECT_FALSE(table_for(I(1), I(100), F(NAN), I(100)).cents);
    EXPECT_FALSE(table_for(I(1), I(100), I(10), F(INFINITY)).cents);
    EXPECT_TRUE(table_for(F(0.15), I(100), I(10), I(100)).cents);  // pays 5.3999999999999995 a unit
}

TEST(NativePlay, EndsWithoutDrawingWhenNoStakeIsPlaced) {
    const struct {
        PlayRules table;
        Outcome expected;
    } cases[] = {
        {table_for(I(1), I(100), I(0), I(100)), Outcome::yes},   // goal 0
        {table_for(I(1), I(100), I(-5), I(100)), Outcome::yes},  // goal below 0
        {table_for(I(1), I(100), I(10), I(7)), Outcome::no},     // the first stake would cross the limit
        {table_for(F(0.1), I(100), I(10), F(0.79)), Outcome::no},
        {table_for(I(1), I(100), F(NAN), I(100)), Outcome::none},  // NaN: every test is false
        {table_for(F(NAN), I(100), I(10), I(100)), Outcome::none},
    };
    for (const auto& c : cases) {
        Twister g = seeded_by_word(1);
        ScriptedPacer pacer;
        Spot at = first_spot(c.table);
        EXPECT_EQ(play(c.table, g, pacer, at), c.expected);
        EXPECT_EQ(pacer.attaches, 0);
    }
}

// A stake is placed only while the balance covers it, (balance - stake) >= 0,
// after the loss-limit test; the verdict then is "no". Scripted draws: 0
// loses, 8 wins.
TEST(NativePlay, StakesStayWithinTheBalance) {
    const struct {
        PlayRules table;
        std::vector<int> draws;
        Outcome expected;
        int made;
    } cases[] = {
        {table_for(I(1), I(8), I(100), I(1000)), {0}, Outcome::no, 1},               // 8 covers 8 exactly; 0 does not
        {table_for(I(1), I(7), I(100), I(1000)), {}, Outcome::no, 0},                // 7 does not cover 8
        {table_for(I(1), I(10), I(20), I(1000)), {8}, Outcome::yes, 1},              // 10 - 8 + 36 = 38
        {table_for(I(1), I(10), I(100), I(1000)), {8, 0, 0, 0, 0}, Outcome::no, 5},  // 38, 30, 22, 14, 6
        {table_for(F(0.1), F(0.8), I(5), I(100)), {0}, Outcome::no, 1},              // 0.8 - 0.8 = 0.0 still covers
        {table_for(F(0.5), I(4), I(10), I(100)), {0}, Outcome::no, 1},               // 4 - 4.0 = 0.0
        {table_for(F(0.1), F(0.79), I(5), I(100)), {}, Outcome::no, 0},
        {table_for(I(-1), I(10), I(5), I(100)), {0}, Outcome::yes, 1},  // a stake of -8 takes the balance to 18
        {table_for(I(1), I(8), F(NAN), I(1000)), {}, Outcome::none, 0},
        {table_for(I(1), I(100), I(10), I(100)), {0, 8}, Outcome::yes, 2},  // a loss limit at the balance: as before
    };
    for (const auto& c : cases) {
        for (bool whole_cents : {true, false}) {
            PlayRules t = c.table;
            if (!whole_cents) t.cents.reset();
            testing::OneAtATime draws(c.draws);
            ScriptedPacer pacer;
            Spot at = first_spot(t);
            EXPECT_EQ(letter(play(t, draws, pacer, at)), letter(c.expected)) << c.draws.size() << whole_cents;
            EXPECT_EQ(draws.made, c.made);
        }
    }
}

TEST(NativePlay, AFailedDrawFailsThePlay) {
    PlayRules t = table_for(I(1), I(100), I(50), I(100));
    testing::OneAtATime draws(std::vector<int>{0, 0});
    ScriptedPacer pacer;
    Spot at = first_spot(t);
    EXPECT_EQ(play(t, draws, pacer, at), Outcome::failed);
    EXPECT_EQ(draws.made, 3);
    EXPECT_TRUE(same(at.balance, I(84)));
    EXPECT_EQ(at.index, 2u);
}

// Play-throughs in a row as single plays make them, stopping at one that
// stops and going on from it.
TEST(NativePlay, ManyInARowAsOneByOne) {
    PlayRules t = table_for(F(0.1), I(100), I(20), I(100));
    Twister one = seeded_like_python({42}), many = one;
    ScriptedPacer pacer, pacer_many;
    long yes = 0;
    for (int i = 0; i < 3000; ++i) {
        Spot at = first_spot(t);
        yes += play(t, one, pacer, at) == Outcome::yes;
    }
    pacer_many.script = {Pacer::Next::go_on, Pacer::Next::hand_over};
    Spot at = first_spot(t);
    Tally first = play_many(t, many, pacer_many, 3000, at);
    EXPECT_EQ(first.last, Outcome::handed_over);
    EXPECT_LT(first.ended, 3000);
    Tally rest = play_many(t, many, pacer_many, 3000 - first.ended, at);
    EXPECT_EQ(first.ended + rest.ended, 3000);
    EXPECT_EQ(first.yes + rest.yes, yes);
    EXPECT_TRUE(testing::same_state(one, many));
}

TEST(NativePlay, LossAtTheLastStepEndsWithNo) {
    // Stakes of 0 never move the balance: only 27 losses in a row end it.
    PlayRules t = table_for(I(0), I(100), I(10), I(100));
    Twister g = seeded_by_word(3);
    ScriptedPacer pacer;
    Spot at = first_spot(t);
    EXPECT_EQ(play(t, g, pacer, at), Outcome::no);
    EXPECT_EQ(at.index, rules::kProgressionOption1.size());
    EXPECT_TRUE(same(at.balance, I(100)));
}

TEST(NativePlay, HandsOverBeforeTheDrawWhoseWinWouldOverflow) {
    // A first win takes kMax - 40 to kMax - 12, still short of the goal; a
    // second would pay past kMax, so the play stops before the second draw.
    std::uint32_t seed = 1;
    while (!rules::is_winning(seeded_by_word(seed).roulette())) ++seed;
    PlayRules t = table_for(I(1), I(kMax - 40), I(39), I(1000));
    Twister g = seeded_by_word(seed);
    Twister after_one = g;
    after_one.roulette();
    ScriptedPacer pacer;
    Spot at = first_spot(t);
    EXPECT_EQ(play(t, g, pacer, at), Outcome::handed_over);
    EXPECT_EQ(at.index, 0u);
    EXPECT_TRUE(same(at.balance, I(kMax - 12)));
    EXPECT_TRUE(testing::same_state(g, after_one));

    // Already at the start when the first win could overflow: no draw at all.
    PlayRules near = table_for(I(1), I(kMax - 20), I(19), I(1000));
    at = first_spot(near);
    EXPECT_EQ(play(near, g, pacer, at), Outcome::handed_over);
    EXPECT_TRUE(same(at.balance, I(kMax - 20)));
    EXPECT_TRUE(testing::same_state(g, after_one));
}

TEST(NativePlay, CheckpointsComeEveryFewSpinsAndCanStopThePlay) {
    PlayRules t = table_for(I(0), I(100), I(10), I(100));  // never ends by the balance
    Twister g = seeded_by_word(9);
    ScriptedPacer pacer;
    pacer.script = {Pacer::Next::go_on, Pacer::Next::hand_over};
    Spot at = first_spot(t);
    Outcome o = play(t, g, pacer, at);
    while (o == Outcome::no) {  // ran the progression out before the checkpoints: go on
        at = first_spot(t);
        o = play(t, g, pacer, at);
    }
    EXPECT_EQ(o, Outcome::handed_over);
    EXPECT_EQ(pacer.checkpoints, 2);

    pacer.script = {Pacer::Next::fail};
    pacer.checkpoints = 0;
    pacer.first_check_after(1);
    at = first_spot(t);
    EXPECT_EQ(play(t, g, pacer, at), Outcome::failed);
    EXPECT_EQ(pacer.checkpoints, 1);
}

}  // namespace
}  // namespace velmar::native
