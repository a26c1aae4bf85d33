// When a long run of an offline tool pauses to let other threads in. One
// clock serves a whole call of an exported function, shared by every run
// nested in it (the estimates of a base-unit search), so that a thread
// waiting for the interpreter waits about one period at most, however the
// call divides its work.
#pragma once

#include <chrono>
#include <optional>

namespace velmar::native {

class PauseClock {
public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();

    PauseClock(Clock::duration period, Now now) : period_(period), now_(now), last_(now()) {}

    // A whole period has passed since the last pause (or the start).
    bool due() const { return now_() - last_ >= period_; }
    void paused() { last_ = now_(); }

private:
    Clock::duration period_;
    Now now_;
    Clock::time_point last_;
};

// The clock of the call under way on this thread: the outermost call makes
// it (asking `period` then, and only then), the calls nested in it share it.
class CallClock {
public:
    using Period = PauseClock::Clock::duration (*)();

    explicit CallClock(Period period, PauseClock::Now now = PauseClock::Clock::now) : outer_(current_) {
        if (!outer_) current_ = &own_.emplace(period(), now);
    }
    ~CallClock() {
        if (!outer_) current_ = nullptr;
    }
    CallClock(const CallClock&) = delete;
    CallClock& operator=(const CallClock&) = delete;

    PauseClock& clock() { return outer_ ? *outer_ : *own_; }

private:
    static inline thread_local PauseClock* current_ = nullptr;
    PauseClock* outer_;
    std::optional<PauseClock> own_;
};

}  // namespace velmar::native
