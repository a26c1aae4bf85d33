#include "native_run.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <iterator>

#include "../../pyext/call.hpp"
#include "../../pyext/saved_error.hpp"

namespace velmar::native {

namespace {

using Clock = PauseClock::Clock;

}  // namespace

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
        Ref current = pyext::call(get);
        if (current && PyFloat_Check(current.get()))
            interval = PyFloat_AS_DOUBLE(current.get());
        else if (!current)
            PyErr_Clear();  // the default interval serves
    }
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval) +
                                                       std::chrono::milliseconds(1));
}

namespace {

// ---- what the interpreter would run instead ----
//
// Every object found here is held as a strong reference from the moment it
// is found: a look-up can run Python code (a key's __eq__) that changes what
// was found before.
//
// Beyond the documented API, five reads of CPython 3.12's object layouts,
// each in one small function below: the name a C function or a C method
// descriptor was defined with (their method definitions), and the qualified
// names of a Python function and of its code; and the generator's own state,
// copied in place (GeneratorLayout below). The type fields read (tp_base, tp_name, tp_mro,
// tp_getattro) and the macros used (PyFunction_GET_GLOBALS and _DEFAULTS,
// PyCFunction_GET_SELF and _FUNCTION, PyMethod_GET_SELF and _FUNCTION,
// PyDescr_TYPE) belong to the API for this version.

bool named(const char* actual, const char* expected) { return actual && std::strcmp(actual, expected) == 0; }

// dict[name]; empty when absent, or when the look-up failed (its error is
// dropped: the general path meets it again).
Ref item(PyObject* dict, const char* name) {
    Ref key = pyext::name_from(name);
    if (!key) {
        PyErr_Clear();
        return {};
    }
    Ref found = Ref::borrow(PyDict_GetItemWithError(dict, key.get()));
    if (!found) PyErr_Clear();
    return found;
}

// obj.name; empty when that fails (its error dropped).
Ref attribute(PyObject* obj, const char* name) {
    Ref found = pyext::attr(obj, name);
    if (!found) PyErr_Clear();
    return found;
}

// The name a C function was defined with. Read from PyCFunctionObject's
// method definition (CPython 3.12's layout): its __name__ would make a new
// string at every check.
const char* c_function_name(PyObject* fn) { return reinterpret_cast<PyCFunctionObject*>(fn)->m_ml->ml_name; }

// The C function `name` of the module named `module_name`, as defined.
bool is_c_function(PyObject* fn, const char* module_name, const char* name) {
    if (!fn || !PyCFunction_CheckExact(fn) || !named(c_function_name(fn), name)) return false;
    PyObject* owner = PyCFunction_GET_SELF(fn);  // borrowed from fn, which is held
    return owner && PyModule_Check(owner) && named(PyModule_GetName(owner), module_name);
}

// The qualified names a Python function and its code were defined under.
// Read from PyFunctionObject and PyCodeObject (CPython 3.12's layouts):
// their __qualname__ and co_qualname attributes give the same objects by a
// longer way.
PyObject* function_qualname(PyObject* fn) { return reinterpret_cast<PyFunctionObject*>(fn)->func_qualname; }
PyObject* code_qualname(PyObject* fn) { return reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(fn))->co_qualname; }

bool str_equals(PyObject* str, const char* text) {
    return str && PyUnicode_Check(str) && PyUnicode_CompareWithASCIIString(str, text) == 0;
}

// A Python function defined in the module whose namespace is `globals`,
// under its original qualified name, with its own code.
bool is_function_of(PyObject* fn, PyObject* globals, const char* qualname) {
    if (!fn || !PyFunction_Check(fn) || PyFunction_GET_GLOBALS(fn) != globals) return false;
    // Both borrowed from the held function, compared at once.
    return str_equals(function_qualname(fn), qualname) && str_equals(code_qualname(fn), qualname);
}

// instance.name, when it is a Python method bound to `instance`: the
// function the interpreter's look-up finds for it.
Ref bound_function(PyObject* instance, const char* name) {
    Ref bound = attribute(instance, name);
    if (!bound || !Py_IS_TYPE(bound.get(), &PyMethod_Type) || PyMethod_GET_SELF(bound.get()) != instance) return {};
    return Ref::borrow(PyMethod_GET_FUNCTION(bound.get()));
}

// The method definition behind a C method descriptor: read from
// PyMethodDescrObject (CPython 3.12's layout), which has no accessor.
const PyMethodDef* c_method_def(PyObject* descr) { return reinterpret_cast<PyMethodDescrObject*>(descr)->d_method; }

// A method that the C type `type` defines itself, under that name.
bool is_c_method_of(PyObject* descr, PyTypeObject* type, const char* name) {
    return descr && Py_IS_TYPE(descr, &PyMethodDescr_Type) && PyDescr_TYPE(descr) == type &&
           named(c_method_def(descr)->ml_name, name);
}

// The C method `name` that `type` defines itself; empty when it has none.
Ref core_method(PyTypeObject* type, const char* name) {
    Ref methods = Ref::steal(PyType_GetDict(type));
    if (!methods) {
        PyErr_Clear();
        return {};
    }
    Ref found = item(methods.get(), name);
    return is_c_method_of(found.get(), type, name) ? std::move(found) : Ref();
}

// instance.name is the C method `descr` bound to `instance`.
bool binds_to_c(PyObject* instance, const char* name, PyObject* descr) {
    Ref bound = attribute(instance, name);
    return bound && PyCFunction_Check(bound.get()) && PyCFunction_GET_SELF(bound.get()) == instance &&
           PyCFunction_GET_FUNCTION(bound.get()) == c_method_def(descr)->ml_meth;
}

// randrange's defaults: stop=None, step=1, the int 1 itself.
bool standard_defaults(PyObject* randrange) {
    PyObject* defaults = PyFunction_GET_DEFAULTS(randrange);  // borrowed from the held function
    if (!defaults || !PyTuple_CheckExact(defaults) || PyTuple_GET_SIZE(defaults) != 2) return false;
    PyObject* step = PyTuple_GET_ITEM(defaults, 1);
    return PyTuple_GET_ITEM(defaults, 0) == Py_None && PyLong_CheckExact(step) && PyLong_AsLong(step) == 1;
}

struct StandardGenerator {
    Ref instance, core, getrandbits;
};

// The generator, when `random.randint(0, 36)` through the module's
// namespace would run the standard library's own code on it to the end:
// randint → randrange (with the global _index and its default step) →
// _randbelow (with getrandbits) → getrandbits of the core type.
std::optional<StandardGenerator> standard_generator(PyObject* module) {
    PyObject* module_ns = PyModule_GetDict(module);  // borrowed from the module, held by the caller
    Ref random = item(module_ns, "random");
    if (!random || !PyModule_CheckExact(random.get())) return std::nullopt;
    Ref ns = Ref::borrow(PyModule_GetDict(random.get()));

    Ref randint = item(ns.get(), "randint");
    if (!randint || !Py_IS_TYPE(randint.get(), &PyMethod_Type)) return std::nullopt;
    Ref instance = Ref::borrow(PyMethod_GET_SELF(randint.get()));
    Ref randint_fn = Ref::borrow(PyMethod_GET_FUNCTION(randint.get()));
    if (!is_function_of(randint_fn.get(), ns.get(), "Random.randint") || PyFunction_GET_DEFAULTS(randint_fn.get()))
        return std::nullopt;
    Ref index = item(ns.get(), "_index");
    if (!is_c_function(index.get(), "_operator", "index")) return std::nullopt;

    // A class directly over _random.Random, with the ordinary attribute
    // look-up.
    Ref cls = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())));
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.get());
    Ref core = Ref::borrow(reinterpret_cast<PyObject*>(type->tp_base));
    PyTypeObject* core_type = reinterpret_cast<PyTypeObject*>(core.get());
    if (!core_type || !named(core_type->tp_name, "_random.Random") || core_type->tp_base != &PyBaseObject_Type ||
        !type->tp_mro || PyTuple_GET_SIZE(type->tp_mro) != 3 || type->tp_getattro != PyObject_GenericGetAttr)
        return std::nullopt;

    // What the instance's own look-ups find, as randint and randrange make them.
    Ref randrange = bound_function(instance.get(), "randrange");
    if (!is_function_of(randrange.get(), ns.get(), "Random.randrange") || !standard_defaults(randrange.get()))
        return std::nullopt;
    Ref below = bound_function(instance.get(), "_randbelow");
    if (!is_function_of(below.get(), ns.get(), "Random._randbelow_with_getrandbits") ||
        PyFunction_GET_DEFAULTS(below.get()))
        return std::nullopt;
    Ref getrandbits = core_method(core_type, "getrandbits");
    if (!getrandbits || !binds_to_c(instance.get(), "getrandbits", getrandbits.get())) return std::nullopt;
    return StandardGenerator{std::move(instance), std::move(core), std::move(getrandbits)};
}

// `round` in the module's namespace is the built-in one.
bool standard_round(PyObject* module) {
    if (item(PyModule_GetDict(module), "round")) return false;
    Ref round = item(PyEval_GetBuiltins(), "round");
    return is_c_function(round.get(), "builtins", "round");
}

bool is_own_function(PyObject* module, const char* name) {
    Ref fn = item(PyModule_GetDict(module), name);
    return fn && PyCFunction_CheckExact(fn.get()) && PyCFunction_GET_SELF(fn.get()) == module &&
           named(c_function_name(fn.get()), name);
}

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
    if (!attached()) return;
    pyext::SavedError pending = pyext::SavedError::take();
    if (!detach()) PyErr_WriteUnraisable(module_);
    pending.restore();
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

// The core generator object as CPython 3.12 lays it out (RandomObject in
// Modules/_randommodule.c). getstate() and setstate() copy these 624 words
// and the index through 625 int objects, which costs more than a short
// estimate's play-throughs; they are read and written here in place, under
// the interpreter's lock as those methods do. A core type of another size
// leaves every draw to the interpreter.
struct GeneratorLayout {
    PyObject_HEAD int index;
    std::uint32_t state[Twister::kWords];
};

GeneratorLayout* in_place(PyObject* core, PyObject* instance) {
    if (reinterpret_cast<PyTypeObject*>(core)->tp_basicsize != static_cast<Py_ssize_t>(sizeof(GeneratorLayout)))
        return nullptr;
    return reinterpret_cast<GeneratorLayout*>(instance);
}

void NativeRun::verify() {
    std::optional<StandardGenerator> generator = standard_generator(module_);
    draws_standard_ = generator && standard_round(module_);
    callee_own_ = !callee_ || is_own_function(module_, callee_);
    if (draws_standard_) {
        instance_ = std::move(generator->instance);
        core_ = std::move(generator->core);
        getrandbits_ = std::move(generator->getrandbits);
        if (!six_) six_ = pyext::long_from(6);
        draws_standard_ = six_ && in_place(core_.get(), instance_.get());
        if (!six_) PyErr_Clear();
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
    GeneratorLayout* g = in_place(core_.get(), instance_.get());
    if (g->index < 0 || g->index > Twister::kWords) {
        PyErr_SetString(PyExc_SystemError, "unexpected state of the random generator");
        return false;
    }
    Twister::Words words;
    std::copy(std::begin(g->state), std::end(g->state), words.begin());
    generator.set_state(words, g->index);
    generator_ = instance_.copy();
    return true;
}

bool NativeRun::detach() {
    verified_ = false;  // whoever detaches is about to run Python code
    if (!attached()) return true;
    detached();
    Ref generator = std::move(generator_);
    GeneratorLayout* g = reinterpret_cast<GeneratorLayout*>(generator.get());
    std::copy(twister_->words().begin(), twister_->words().end(), std::begin(g->state));
    g->index = twister_->index();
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

}  // namespace velmar::native
