#include "native_run.hpp"

#include <chrono>
#include <cstring>

#include "../pyext/call.hpp"
#include "../pyext/saved_error.hpp"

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
// is found. The dictionaries consulted must have only str keys: a look-up in
// them then runs no Python code, here or in the interpreter at every draw.

bool named(const char* actual, const char* expected) { return actual && std::strcmp(actual, expected) == 0; }

bool str_keys_only(PyObject* dict) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;  // borrowed, within the walk
    while (PyDict_Next(dict, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}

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

// A Python function defined in the module whose namespace is `globals`,
// under its original qualified name.
bool is_function_of(PyObject* fn, PyObject* globals, const char* qualname) {
    if (!fn || !PyFunction_Check(fn) || PyFunction_GET_GLOBALS(fn) != globals) return false;
    Ref name = attribute(fn, "__qualname__");
    return name && PyUnicode_Check(name.get()) && PyUnicode_CompareWithASCIIString(name.get(), qualname) == 0;
}

// instance.name is `function` bound to `instance`: nothing in the instance
// shadows the class's method.
bool binds_to(PyObject* instance, const char* name, PyObject* function) {
    Ref bound = attribute(instance, name);
    return bound && Py_IS_TYPE(bound.get(), &PyMethod_Type) && PyMethod_GET_SELF(bound.get()) == instance &&
           PyMethod_GET_FUNCTION(bound.get()) == function;
}

// The method definition behind a C method descriptor: read from
// PyMethodDescrObject (CPython 3.12's layout), which has no accessor.
const PyMethodDef* c_method_def(PyObject* descr) { return reinterpret_cast<PyMethodDescrObject*>(descr)->d_method; }

// A method that the C type `type` defines itself, under that name.
bool is_c_method_of(PyObject* descr, PyTypeObject* type, const char* name) {
    return descr && Py_IS_TYPE(descr, &PyMethodDescr_Type) && PyDescr_TYPE(descr) == type &&
           named(c_method_def(descr)->ml_name, name);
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
    Ref instance, getrandbits, getstate, setstate;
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
    if (!str_keys_only(module_ns) || !str_keys_only(ns.get()) || !str_keys_only(PyEval_GetBuiltins()))
        return std::nullopt;

    Ref randint = item(ns.get(), "randint");
    if (!randint || !Py_IS_TYPE(randint.get(), &PyMethod_Type)) return std::nullopt;
    Ref instance = Ref::borrow(PyMethod_GET_SELF(randint.get()));
    Ref randint_fn = Ref::borrow(PyMethod_GET_FUNCTION(randint.get()));
    Ref index = item(ns.get(), "_index");
    if (!is_c_function(index.get(), "_operator", "index")) return std::nullopt;

    // A class of the random module directly over _random.Random, with the
    // ordinary attribute look-up.
    Ref cls = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())));
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls.get());
    Ref core = Ref::borrow(reinterpret_cast<PyObject*>(type->tp_base));
    PyTypeObject* core_type = reinterpret_cast<PyTypeObject*>(core.get());
    if (!core_type || !named(core_type->tp_name, "_random.Random") || core_type->tp_base != &PyBaseObject_Type ||
        !type->tp_mro || PyTuple_GET_SIZE(type->tp_mro) != 3 || type->tp_getattro != PyObject_GenericGetAttr)
        return std::nullopt;

    Ref methods = Ref::steal(PyType_GetDict(type));
    Ref core_methods = Ref::steal(PyType_GetDict(core_type));
    if (!methods || !core_methods) {
        PyErr_Clear();
        return std::nullopt;
    }
    Ref randrange = item(methods.get(), "randrange");
    Ref below = item(methods.get(), "_randbelow");
    StandardGenerator found{instance.copy(), item(core_methods.get(), "getrandbits"),
                            item(core_methods.get(), "getstate"), item(core_methods.get(), "setstate")};
    const bool standard = is_function_of(randint_fn.get(), ns.get(), "Random.randint") &&
                          !PyFunction_GET_DEFAULTS(randint_fn.get()) &&
                          is_function_of(randrange.get(), ns.get(), "Random.randrange") &&
                          standard_defaults(randrange.get()) &&
                          is_function_of(below.get(), ns.get(), "Random._randbelow_with_getrandbits") &&
                          !PyFunction_GET_DEFAULTS(below.get()) && !item(methods.get(), "getrandbits") &&
                          is_c_method_of(found.getrandbits.get(), core_type, "getrandbits") &&
                          is_c_method_of(found.getstate.get(), core_type, "getstate") &&
                          is_c_method_of(found.setstate.get(), core_type, "setstate") &&
                          binds_to(instance.get(), "randrange", randrange.get()) &&
                          binds_to(instance.get(), "_randbelow", below.get()) &&
                          binds_to_c(instance.get(), "getrandbits", found.getrandbits.get());
    if (!standard) return std::nullopt;
    return found;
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

NativeRun::~NativeRun() {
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
    table_ = std::make_unique<Table>();
    if (!make_table(*b, *ib, *g, *ml, *table_)) table_.reset();
    return static_cast<bool>(table_);
}

void NativeRun::verify() {
    std::optional<StandardGenerator> generator = standard_generator(module_);
    draws_standard_ = generator && standard_round(module_);
    callee_own_ = !callee_ || is_own_function(module_, callee_);
    if (draws_standard_) {
        instance_ = std::move(generator->instance);
        getrandbits_ = std::move(generator->getrandbits);
        getstate_ = std::move(generator->getstate);
        setstate_ = std::move(generator->setstate);
        if (!six_) six_ = pyext::long_from(6);
        draws_standard_ = static_cast<bool>(six_);
        if (!six_) PyErr_Clear();
    }
    verified_ = true;
}

bool NativeRun::may_stand_in() {
    if (!verified_) verify();
    return draws_standard_ && callee_own_;
}

Outcome NativeRun::play(Spot& at) {
    if (direct_) {
        Outcome outcome = native::play(*table_, static_cast<Draws&>(*this), *this, at);
        if (!proved_long_) return outcome;
        direct_ = false;  // from here on through the generator's state, taken in
    }
    if (!twister_) twister_ = std::make_unique<Twister>();
    return native::play(*table_, *twister_, *this, at);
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
    Ref state = pyext::call(getstate_.get(), instance_.get());
    if (!state) return false;
    if (!PyTuple_Check(state.get()) || PyTuple_GET_SIZE(state.get()) != Twister::kWords + 1) {
        PyErr_SetString(PyExc_SystemError, "unexpected state of the random generator");
        return false;
    }
    Twister::Words words;
    for (int i = 0; i < Twister::kWords; ++i) {
        unsigned long word = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(state.get(), i));
        if (word == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
        words[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(word);
    }
    long index = PyLong_AsLong(PyTuple_GET_ITEM(state.get(), Twister::kWords));
    if (index == -1 && PyErr_Occurred()) return false;
    if (index < 0 || index > Twister::kWords) {
        PyErr_SetString(PyExc_SystemError, "unexpected state of the random generator");
        return false;
    }
    generator.set_state(words, static_cast<int>(index));
    generator_ = instance_.copy();
    write_back_ = setstate_.copy();
    return true;
}

bool NativeRun::detach() {
    verified_ = false;  // whoever detaches is about to run Python code
    if (!attached()) return true;
    detached();
    Ref generator = std::move(generator_), write_back = std::move(write_back_);
    Ref state = Ref::steal(PyTuple_New(Twister::kWords + 1));
    if (!state) return false;
    for (int i = 0; i < Twister::kWords; ++i) {
        PyObject* word = PyLong_FromUnsignedLong(twister_->words()[static_cast<std::size_t>(i)]);
        if (!word) return false;
        PyTuple_SET_ITEM(state.get(), i, word);
    }
    PyObject* index = PyLong_FromLong(twister_->index());
    if (!index) return false;
    PyTuple_SET_ITEM(state.get(), Twister::kWords, index);
    return static_cast<bool>(pyext::call(write_back.get(), generator.get(), state.get()));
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
    Py_BEGIN_ALLOW_THREADS
    Py_END_ALLOW_THREADS
    clock.paused();
    verify();
    // A play-through under way is the module's own whatever the callee is
    // now; only the draws and the rounding matter until it ends.
    return draws_standard_ ? Next::go_on : Next::hand_over;
}

}  // namespace velmar::native
