#include "native_run.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "../../pyext/call.hpp"
#include "../../pyext/cpython312.hpp"
#include "../../pyext/error_state.hpp"
#include "stand_in.hpp"

namespace velmar::offline {

using Clock = PauseClock::Clock;

static_assert(Twister::kWords == pyext::cpython312::kRandomWords, "the native generator holds the core's own words");

// How long a run goes between pauses. A thread waiting for the interpreter
// asks its holder to hand it over once it has waited a whole switch interval
// (sys.getswitchinterval(), 5 ms by default) without anyone taking it in
// between; at the next release the holder then waits until the waiter has
// it. A pause every switch interval or sooner would take the interpreter back
// before that request is made, and a waiter could starve; a pause a little
// over it lets every waiter in at the latest one pause after it asked.
Clock::duration pause_period() {
    double interval = 0.005;
    if (PyObject* get = PySys_GetObject("getswitchinterval")) {  // borrowed, used at once
        // When the call fails, the default interval serves.
        Ref current = pyext::probe([&] { return pyext::call(get); });
        if (current && PyFloat_Check(current.get())) interval = PyFloat_AS_DOUBLE(current.get());
    }
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval) +
                                                       std::chrono::milliseconds(1));
}

namespace {

// The table of the last native run on this thread, kept for the next run
// with the same arguments: a host that calls the simulator in a loop builds
// it once.
struct LastTable {
    std::array<Amount, 4> arguments;
    std::unique_ptr<PlayRules> table;
};
thread_local LastTable last_table;

bool same_bits(const Amount& a, const Amount& b) {
    if (a.is_int() != b.is_int()) return false;
    if (a.is_int()) return a.int_value() == b.int_value();
    const double x = a.float_value(), y = b.float_value();
    return std::memcmp(&x, &y, sizeof x) == 0;
}

}  // namespace

std::optional<Amount> amount_of(PyObject* value) {
    if (PyFloat_CheckExact(value)) return Amount::of_float(PyFloat_AS_DOUBLE(value));
    if (!PyLong_CheckExact(value)) return std::nullopt;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow) return std::nullopt;
    return Amount::of_int(v);
}

Ref object_of(const Amount& amount) {
    return amount.is_int() ? pyext::long_from(amount.int_value()) : pyext::float_from(amount.float_value());
}

// ---- the native run ----

NativeRun::NativeRun(PyObject* module, const char* callee) : module_(module), callee_(callee), clock_(pause_period) {
    check_after(kDirectSpins);
}

void NativeRun::expect_many() {
    direct_ = false;
    check_after(kSpinsPerCheck);
}

NativeRun::~NativeRun() {
    if (table_) {
        last_table.arguments = arguments_;
        last_table.table = std::move(table_);
    }
    // Every path detaches before it returns; this only keeps the generator
    // whole if one did not.
    if (attached()) pyext::clean_up_aside(module_, [this] { return detach(); });
}

bool NativeRun::prepare(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    std::optional<Amount> b = amount_of(base_unit), ib = amount_of(initial_balance), g = amount_of(goal),
                          ml = amount_of(max_loss);
    if (!b || !ib || !g || !ml) return false;
    arguments_ = {*b, *ib, *g, *ml};
    if (last_table.table && std::equal(arguments_.begin(), arguments_.end(), last_table.arguments.begin(), same_bits)) {
        table_ = std::move(last_table.table);
        return true;
    }
    table_ = std::make_unique<PlayRules>();
    if (!make_play_rules(*b, *ib, *g, *ml, *table_)) table_.reset();
    return static_cast<bool>(table_);
}

void NativeRun::verify() {
    std::optional<StandardGenerator> generator = standard_generator(module_);
    draws_standard_ = generator && standard_round(module_);
    callee_own_ = !callee_ || is_own_function(module_, callee_);
    if (draws_standard_) {
        instance_ = std::move(generator->instance);
        getrandbits_ = std::move(generator->getrandbits);
        if (!six_) six_ = pyext::probe([] { return pyext::long_from(6); });
        draws_standard_ = bool(six_);
    }
    verified_ = true;
}

bool NativeRun::may_stand_in() {
    if (!verified_) verify();
    return draws_standard_ && callee_own_;
}

Tally NativeRun::play_many(int count, Spot& at) {
    Tally done;
    if (direct_) {
        done = native::play_many(*table_, static_cast<Draws&>(*this), *this, count, at);
        if (!proved_long_) return done;
        direct_ = false;  // from here on through the generator's state, taken in
    }
    if (!twister_) twister_ = std::make_unique<Twister>();
    Tally more = native::play_many(*table_, *twister_, *this, count - done.ended, at);
    more.ended += done.ended;
    more.yes += done.yes;
    return more;
}

int NativeRun::roulette() {
    // randrange(0, 37): getrandbits(6) until it gives less than 37.
    PyObject* args[] = {instance_.get(), six_.get()};
    for (;;) {
        Ref bits = Ref::steal(PyObject_Vectorcall(getrandbits_.get(), args, 2, nullptr));
        if (!bits) return -1;
        const long drawn = PyLong_AsLong(bits.get());
        if (drawn == -1 && PyErr_Occurred()) return -1;
        if (drawn < 37) return static_cast<int>(drawn);
    }
}

bool NativeRun::attach(Twister& generator) {
    const int index = pyext::cpython312::random_index(instance_.get());
    if (index < 0 || index > Twister::kWords) {
        PyErr_SetString(PyExc_SystemError, "unexpected state of the random generator");
        return false;
    }
    Twister::Words words;
    pyext::cpython312::read_random_words(instance_.get(), words.data());
    generator.set_state(words, index);
    generator_ = instance_.copy();
    return true;
}

bool NativeRun::detach() {
    verified_ = false;  // whoever detaches is about to run Python code
    if (!attached()) return true;
    detached();
    Ref generator = std::move(generator_);
    pyext::cpython312::write_random_state(generator.get(), twister_->words().data(), twister_->index());
    return true;
}

Pacer::Next NativeRun::checkpoint() {
    if (direct_) {  // the run has proved long
        proved_long_ = true;
        return Next::hand_over;
    }
    PauseClock& clock = clock_.clock();
    if (!clock.due()) return Next::go_on;
    // The generator goes back first: other threads draw from it meanwhile.
    if (!detach() || PyErr_CheckSignals() < 0) return Next::fail;
    Py_BEGIN_ALLOW_THREADS Py_END_ALLOW_THREADS clock.paused();
    verify();
    // A play-through under way is the module's own whatever the callee is
    // now; only the draws and the rounding matter until it ends.
    return draws_standard_ ? Next::go_on : Next::hand_over;
}

}  // namespace velmar::offline
