// When a long run pauses to let other threads in (PauseClock, CallClock), on
// a clock the test moves: a pause once a whole period has passed, one clock
// shared by the calls nested in the outermost, and a new clock for each
// outermost call.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/pause_clock.hpp"

namespace velmar::native {
namespace {

using Clock = PauseClock::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

Clock::time_point fake_now;
Clock::time_point read_fake() { return fake_now; }
Clock::duration six_ms() { return milliseconds(6); }
int periods_asked = 0;
Clock::duration counted_period() {
    ++periods_asked;
    return milliseconds(6);
}

// A base-unit search over 200 chips: each estimate is a call of its own,
// nested in the search's, taking 0.47 ms between checkpoints 10 µs apart. A
// waiting thread gets in at a pause: the longest stretch without one must
// stay about one period, not grow with the estimates.
TEST(NativePause, NestedCallsShareTheOutermostClock) {
    fake_now = Clock::time_point{};
    periods_asked = 0;
    CallClock search(counted_period, read_fake);
    Clock::time_point last_pause = fake_now;
    Clock::duration longest{};
    int pauses = 0;
    for (int chip = 0; chip < 200; ++chip) {
        CallClock estimate(counted_period, read_fake);
        EXPECT_EQ(&estimate.clock(), &search.clock());
        for (int check = 0; check < 47; ++check) {
            fake_now += microseconds(10);
            if (estimate.clock().due()) {
                longest = std::max(longest, fake_now - last_pause);
                last_pause = fake_now;
                estimate.clock().paused();
                ++pauses;
            }
        }
    }
    EXPECT_EQ(periods_asked, 1);
    EXPECT_LE(longest, milliseconds(6) + microseconds(10));
    EXPECT_GE(pauses, 94 * 1000 / 6010);
}

TEST(NativePause, EachOutermostCallStartsItsOwnClock) {
    fake_now = Clock::time_point{};
    {
        CallClock call(six_ms, read_fake);
        fake_now += milliseconds(5);
        EXPECT_FALSE(call.clock().due());
        fake_now += milliseconds(1);
        EXPECT_TRUE(call.clock().due());
    }
    CallClock next(six_ms, read_fake);
    EXPECT_FALSE(next.clock().due());  // a new call starts afresh
}

}  // namespace
}  // namespace velmar::native
