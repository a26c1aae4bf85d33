// The offline tools' native path, seen from the interpreter: when it may
// stand in for the interpreter's own operations, and the shared generator's
// state, which it holds natively while it draws.
//
// The native path stands in only where no caller could tell the difference:
// the amounts are plain ints (within 64 bits) or floats, `round` is the
// built-in one, and `random.randint` is the standard library's method of the
// shared generator, with nothing it reaches replaced. The generator's state
// is copied in before the first draw and written back before any Python
// code runs again, so draws from other threads interleave with ours.
#pragma once

#include <chrono>
#include <optional>

#include "../pyext/ref.hpp"
#include "native/play.hpp"

namespace velmar::native {

using pyext::Ref;

// The number as a native amount: nothing unless it is exactly an int that
// fits in 64 bits or exactly a float.
std::optional<Amount> amount_of(PyObject* value);

// The amount as the interpreter's int or float.
Ref object_of(const Amount& amount);

// Play-throughs run natively for one call of an offline tool.
class NativeRun final : public Pacer {
public:
    // `callee`: the name of an exported function that the call would
    // otherwise run through the interpreter for every play-through; the
    // native path then also requires the module's own function under that
    // name.
    explicit NativeRun(PyObject* module, const char* callee = nullptr);
    ~NativeRun();
    NativeRun(const NativeRun&) = delete;
    NativeRun& operator=(const NativeRun&) = delete;

    // Builds the table when all four arguments are native amounts that fit.
    bool prepare(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);
    const Table& table() const { return *table_; }

    // Whether a play-through may run natively now. Checked again once Python
    // code may have run.
    bool may_stand_in();

    // Plays on natively from `at`. On `failed` an exception is set and the
    // generator has been written back.
    Outcome play(Spot& at) { return native::play(*table_, twister_, *this, at); }

    // Writes the generator's state back, if it was taken: needed before any
    // Python code runs. False with an exception set on failure.
    bool detach();

private:
    bool attach(Twister& generator) override;
    Next checkpoint() override;
    void verify();

    PyObject* module_;  // borrowed: the caller holds it for the whole call
    const char* callee_;
    std::optional<Table> table_;
    Twister twister_;
    // Found by verify(): the shared generator and its core type's getstate
    // and setstate, the route by which the state crosses exactly.
    Ref instance_, getstate_, setstate_;
    Ref generator_, write_back_;  // the generator whose state is held here, and its setstate
    bool verified_ = false;
    bool draws_standard_ = false;
    bool callee_own_ = false;
    std::chrono::steady_clock::duration pause_period_;
    std::chrono::steady_clock::time_point last_pause_;
};

}  // namespace velmar::native
