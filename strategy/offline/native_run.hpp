// The offline tools' native path, seen from the interpreter: how a run of
// play-throughs draws from the shared generator while it stands in for the
// interpreter's own operations (stand_in.hpp says when it may).
//
// A run draws through the generator's own getrandbits at first; once it
// proves long, it copies the generator's state out of the generator object
// and draws natively, copying the state back before any Python code runs
// again, so draws from other threads interleave with ours. Its amounts are
// plain ints (within 64 bits) or floats.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "../../pyext/ref.hpp"
#include "core/native_play.hpp"
#include "core/pause_clock.hpp"

namespace velmar::offline {

using native::Amount;
using native::CallClock;
using native::Draws;
using native::Pacer;
using native::PauseClock;
using native::PlayRules;
using native::Spot;
using native::Tally;
using native::Twister;
using pyext::Ref;

// The number as a native amount: nothing unless it is exactly an int that
// fits in 64 bits or exactly a float.
std::optional<Amount> amount_of(PyObject* value);

// The amount as the interpreter's int or float.
Ref object_of(const Amount& amount);

// How long a native run goes between pauses (for CallClock).
PauseClock::Clock::duration pause_period();

// Play-throughs run natively for one call of an offline tool.
class NativeRun final : public Pacer, private Draws {
public:
    // `callee`: the name of an exported function that the call would
    // otherwise run through the interpreter for every play-through; the
    // native path then also requires the module's own function under that
    // name.
    explicit NativeRun(PyObject* module, const char* callee = nullptr);
    ~NativeRun();
    NativeRun(const NativeRun&) = delete;
    NativeRun& operator=(const NativeRun&) = delete;

    // For a run of many play-throughs (an estimate): the generator's state
    // is taken in at the first draw, with no draws through getrandbits first.
    void expect_many();

    // Builds the table when all four arguments are native amounts that fit.
    bool prepare(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);
    const PlayRules& table() const { return *table_; }

    // Whether a play-through may run natively now. Checked again once Python
    // code may have run.
    bool may_stand_in();

    // Plays natively up to `count` play-throughs, the first on from `at`
    // (see native::play_many). On `failed` an exception is set and the
    // generator has been written back.
    Tally play_many(int count, Spot& at);

    // Writes the generator's state back, if it was taken: needed before any
    // Python code runs. False with an exception set on failure.
    bool detach();

private:
    // Draws made through getrandbits before a run proves long.
    static constexpr int kDirectSpins = 256;

    bool attach(Twister& generator) override;
    Next checkpoint() override;
    int roulette() override;
    void verify();

    PyObject* module_;  // borrowed: the caller holds it for the whole call
    const char* callee_;
    CallClock clock_;
    std::array<Amount, 4> arguments_;  // base_unit, initial_balance, goal, max_loss
    // On the heap: a run may be deep in a recursion through the interpreter.
    std::unique_ptr<PlayRules> table_;
    std::unique_ptr<Twister> twister_;
    // Found by verify(): the generator and its core type's getrandbits, and
    // the int 6 (randint(0, 36) asks for 6 bits).
    Ref instance_, getrandbits_, six_;
    Ref generator_;  // the generator whose state is held here
    bool verified_ = false;
    bool draws_standard_ = false;
    bool callee_own_ = false;
    bool direct_ = true;  // drawing through getrandbits
    bool proved_long_ = false;
};

}  // namespace velmar::offline
