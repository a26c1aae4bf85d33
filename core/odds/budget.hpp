// The work's memory and its poll. Every container that grows with the case
// allocates through Counted, so the budget sees each allocation before it is
// made, regrowth included, and the work stops there (OverBudget) rather than
// after; the list a call returns is taken as it is made, with the caller's
// objects for it, and held until the call ends. What a call holds counts in
// its Limits' pool, with every other call's, and all of it is given back
// when the call ends. The long loops call tick() once per unit of work;
// every 1024 ticks it reads the clock, and at most every poll interval it
// asks the caller's poll whether to stop (Stopped). Both stops are
// exceptions, caught by within() at the entry point and turned into a
// refusal.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "odds.hpp"

namespace velmar::odds {

struct OverBudget {};
struct Stopped {};

class Work {
public:
    explicit Work(const Limits& limits) : limits_(limits), last_poll_(Clock::now()) {}
    ~Work() {
        if (limits_.pool) limits_.pool->give(used_);
    }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    void take(std::size_t bytes) {
        if (limits_.pool ? !limits_.pool->take(bytes, room()) : bytes > room() || used_ > room() - bytes)
            throw OverBudget{};
        used_ += bytes;
    }
    void give(std::size_t bytes) {
        used_ -= bytes;
        if (limits_.pool) limits_.pool->give(bytes);
    }
    // Whether `bytes` more would fit now.
    bool fits(double bytes) const {
        const std::size_t held = limits_.pool ? limits_.pool->held() : used_;
        return held <= room() && bytes <= static_cast<double>(room() - held);
    }
    // What this call holds.
    std::size_t used() const { return used_; }
    // What the calls may hold in all: the budget less what the process held besides.
    std::size_t room() const { return limits_.max_bytes > limits_.outside ? limits_.max_bytes - limits_.outside : 0; }
    // The caller's bytes for each point of a list returned.
    double answer_point_bytes() const { return limits_.answer_point_bytes; }

    // Called once per unit of work; polls at most every poll_interval.
    void tick() {
        if (++ticks_ % 1024 == 0) poll();
    }
    void poll() {
        if (limits_.poll == nullptr) return;
        const Clock::time_point now = Clock::now();
        if (now - last_poll_ < limits_.poll_interval) return;
        last_poll_ = now;
        if (limits_.poll(limits_.context)) throw Stopped{};
    }

    Method method() const { return limits_.method; }
    double direct_sums() const { return limits_.direct_sums; }
    double drawdown_revisits() const { return limits_.drawdown_revisits; }

private:
    using Clock = std::chrono::steady_clock;

    const Limits& limits_;
    std::size_t used_ = 0;
    std::size_t ticks_ = 0;
    Clock::time_point last_poll_;
};

template <class T>
class Counted {
public:
    using value_type = T;

    explicit Counted(Work* work) : work_(work) {}
    template <class U>
    Counted(const Counted<U>& other) : work_(other.work()) {}  // NOLINT: rebinding, as allocators do

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw OverBudget{};
        work_->take(n * sizeof(T));
        try {
            return std::allocator<T>().allocate(n);
        } catch (...) {
            work_->give(n * sizeof(T));
            throw;
        }
    }
    void deallocate(T* p, std::size_t n) {
        std::allocator<T>().deallocate(p, n);
        work_->give(n * sizeof(T));
    }

    Work* work() const { return work_; }
    template <class U>
    bool operator==(const Counted<U>& other) const {
        return work_ == other.work();
    }
    template <class U>
    bool operator!=(const Counted<U>& other) const {
        return work_ != other.work();
    }

private:
    Work* work_;
};

template <class T>
using Vec = std::vector<T, Counted<T>>;

// A sequence that grows in blocks: no copy of the whole as it grows, and
// never more room than one block beyond what it holds (a vector's regrowth
// can take twice what it holds, and three times while it copies).
template <class T>
class Blocks {
public:
    explicit Blocks(Work* work) : work_(work), blocks_(Counted<Vec<T>>(work)) {}

    void push_back(const T& value) {
        if (size_ % kBlock == 0) {
            blocks_.emplace_back(Counted<T>(work_));
            blocks_.back().reserve(kBlock);
        }
        blocks_.back().push_back(value);
        ++size_;
    }
    // Grows to n, the new elements `value`.
    void grow_to(std::size_t n, const T& value) {
        while (size_ < n) push_back(value);
    }
    T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;

    Work* work_;
    Vec<Vec<T>> blocks_;
    std::size_t size_ = 0;
};

// Runs `body(work)` with the budget and the poll, turning their stops into
// refusals.
template <class Result, class Body>
Result within(const Limits& limits, Body&& body) {
    Work work(limits);
    Result result;
    try {
        result = body(work);
    } catch (const OverBudget&) {
        result = Result{};
        result.refusal = Refusal::over_budget;
    } catch (const Stopped&) {
        result = Result{};
        result.refusal = Refusal::stopped;
    }
    return result;
}

}  // namespace velmar::odds
