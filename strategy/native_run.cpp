#include "native_run.hpp"

#include <cstring>

#include "../pyext/call.hpp"

namespace velmar::native {

namespace {

using Clock = std::chrono::steady_clock;

// How long a run goes between pauses. A thread waiting for the interpreter
// asks its holder to hand it over once it has waited a whole switch interval
// (sys.getswitchinterval(), 5 ms by default) without anyone taking it in
// between; at the next release the holder then waits until the waiter has
// it. A pause every switch interval or sooner would take the interpreter back
// before that request is made, and a waiter could starve; a pause a little
// over it lets every waiter in at the latest one pause after it asked.
Clock::duration pause_period() {
    double interval = 0.005;
    if (PyObject* get = PySys_GetObject("getswitchinterval")) {  // borrowed
        Ref current = pyext::call(get);
        if (current && PyFloat_Check(current.get()))
            interval = PyFloat_AS_DOUBLE(current.get());
        else if (!current)
            PyErr_Clear();  // the default interval serves
    }
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval) +
                                                       std::chrono::milliseconds(1));
}

// ---- what the interpreter would run instead ----

// dict[name], borrowed; nullptr when absent.
PyObject* entry(PyObject* dict, const char* name) { return PyDict_GetItemString(dict, name); }

bool named(const char* actual, const char* expected) { return actual && std::strcmp(actual, expected) == 0; }

// A Python function defined in the module whose namespace is `globals`,
// under its original qualified name.
bool is_function_of(PyObject* fn, PyObject* globals, const char* qualname) {
    if (!fn || !PyFunction_Check(fn) || PyFunction_GET_GLOBALS(fn) != globals) return false;
    PyObject* name = reinterpret_cast<PyFunctionObject*>(fn)->func_qualname;
    return name && PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, qualname) == 0;
}

// A method that a C type defines itself, under that name.
bool is_c_method_of(PyObject* descr, PyTypeObject* type, const char* name) {
    return descr && Py_IS_TYPE(descr, &PyMethodDescr_Type) && PyDescr_TYPE(descr) == type &&
           named(reinterpret_cast<PyMethodDescrObject*>(descr)->d_method->ml_name, name);
}

// instance.name is `function` bound to `instance`: nothing in the instance
// shadows the class's method.
bool binds_to(PyObject* instance, const char* name, PyObject* function) {
    Ref bound = Ref::steal(PyObject_GetAttrString(instance, name));
    if (!bound) {
        PyErr_Clear();
        return false;
    }
    return Py_IS_TYPE(bound.get(), &PyMethod_Type) && PyMethod_GET_SELF(bound.get()) == instance &&
           PyMethod_GET_FUNCTION(bound.get()) == function;
}

// instance.name is the C method `descr` bound to `instance`.
bool binds_to_c(PyObject* instance, const char* name, PyObject* descr) {
    Ref bound = Ref::steal(PyObject_GetAttrString(instance, name));
    if (!bound) {
        PyErr_Clear();
        return false;
    }
    return PyCFunction_Check(bound.get()) && PyCFunction_GET_SELF(bound.get()) == instance &&
           PyCFunction_GET_FUNCTION(bound.get()) == reinterpret_cast<PyMethodDescrObject*>(descr)->d_method->ml_meth;
}

struct StandardGenerator {
    PyObject* instance;  // all borrowed
    PyObject* getstate;
    PyObject* setstate;
};

// The shared generator, when `random.randint(0, 36)` through the module's
// namespace would run the standard library's own code on it to the end:
// randint → randrange → _randbelow (with getrandbits) → getrandbits.
std::optional<StandardGenerator> standard_generator(PyObject* module) {
    PyObject* random = entry(PyModule_GetDict(module), "random");
    if (!random || !PyModule_CheckExact(random)) return std::nullopt;
    PyObject* ns = PyModule_GetDict(random);
    PyObject* randint = entry(ns, "randint");
    if (!randint || !Py_IS_TYPE(randint, &PyMethod_Type)) return std::nullopt;
    PyObject* instance = PyMethod_GET_SELF(randint);
    PyTypeObject* cls = Py_TYPE(instance);
    if (instance != entry(ns, "_inst") || reinterpret_cast<PyObject*>(cls) != entry(ns, "Random"))
        return std::nullopt;
    // Exactly random.Random over _random.Random, with the ordinary attribute
    // look-up.
    PyTypeObject* core = cls->tp_base;
    if (!core || !named(core->tp_name, "_random.Random") || !cls->tp_mro || PyTuple_GET_SIZE(cls->tp_mro) != 3 ||
        cls->tp_getattro != PyObject_GenericGetAttr)
        return std::nullopt;

    Ref methods = Ref::steal(PyType_GetDict(cls));
    Ref core_methods = Ref::steal(PyType_GetDict(core));
    if (!methods || !core_methods) return std::nullopt;
    PyObject* randrange_fn = entry(methods.get(), "randrange");
    PyObject* below_fn = entry(methods.get(), "_randbelow");
    PyObject* getrandbits = entry(core_methods.get(), "getrandbits");
    PyObject* getstate = entry(core_methods.get(), "getstate");
    PyObject* setstate = entry(core_methods.get(), "setstate");
    const bool standard =
        is_function_of(PyMethod_GET_FUNCTION(randint), ns, "Random.randint") &&
        is_function_of(randrange_fn, ns, "Random.randrange") &&
        is_function_of(below_fn, ns, "Random._randbelow_with_getrandbits") &&
        !entry(methods.get(), "getrandbits") && is_c_method_of(getrandbits, core, "getrandbits") &&
        is_c_method_of(getstate, core, "getstate") && is_c_method_of(setstate, core, "setstate") &&
        binds_to(instance, "randrange", randrange_fn) && binds_to(instance, "_randbelow", below_fn) &&
        binds_to_c(instance, "getrandbits", getrandbits);
    if (!standard) return std::nullopt;
    return StandardGenerator{instance, getstate, setstate};
}

// `round` in the module's namespace is the built-in one.
bool standard_round(PyObject* module) {
    if (entry(PyModule_GetDict(module), "round")) return false;
    PyObject* round = entry(PyEval_GetBuiltins(), "round");
    if (!round || !PyCFunction_CheckExact(round)) return false;
    PyObject* owner = PyCFunction_GET_SELF(round);
    return named(reinterpret_cast<PyCFunctionObject*>(round)->m_ml->ml_name, "round") && owner &&
           PyModule_Check(owner) && named(PyModule_GetName(owner), "builtins");
}

bool is_own_function(PyObject* module, const char* name) {
    PyObject* fn = entry(PyModule_GetDict(module), name);
    return fn && PyCFunction_CheckExact(fn) && PyCFunction_GET_SELF(fn) == module &&
           named(reinterpret_cast<PyCFunctionObject*>(fn)->m_ml->ml_name, name);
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

NativeRun::NativeRun(PyObject* module, const char* callee)
    : module_(module), callee_(callee), pause_period_(pause_period()), last_pause_(Clock::now()) {}

NativeRun::~NativeRun() {
    // Every path detaches before it returns; this only keeps the generator
    // whole if one did not.
    if (!attached) return;
    PyObject* pending = PyErr_GetRaisedException();
    if (!detach()) PyErr_WriteUnraisable(module_);
    PyErr_SetRaisedException(pending);
}

bool NativeRun::prepare(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss) {
    std::optional<Amount> b = amount_of(base_unit), ib = amount_of(initial_balance), g = amount_of(goal),
                          ml = amount_of(max_loss);
    if (b && ib && g && ml) table_ = make_table(*b, *ib, *g, *ml);
    return table_.has_value();
}

void NativeRun::verify() {
    std::optional<StandardGenerator> generator = standard_generator(module_);
    draws_standard_ = generator && standard_round(module_);
    callee_own_ = !callee_ || is_own_function(module_, callee_);
    instance_ = draws_standard_ ? Ref::borrow(generator->instance) : Ref();
    getstate_ = draws_standard_ ? Ref::borrow(generator->getstate) : Ref();
    setstate_ = draws_standard_ ? Ref::borrow(generator->setstate) : Ref();
    verified_ = true;
}

bool NativeRun::may_stand_in() {
    if (!verified_) verify();
    return draws_standard_ && callee_own_;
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
    attached = true;
    return true;
}

bool NativeRun::detach() {
    verified_ = false;  // whoever detaches is about to run Python code
    if (!attached) return true;
    attached = false;
    Ref generator = std::move(generator_), write_back = std::move(write_back_);
    Ref state = Ref::steal(PyTuple_New(Twister::kWords + 1));
    if (!state) return false;
    for (int i = 0; i < Twister::kWords; ++i) {
        PyObject* word = PyLong_FromUnsignedLong(twister_.words()[static_cast<std::size_t>(i)]);
        if (!word) return false;
        PyTuple_SET_ITEM(state.get(), i, word);
    }
    PyObject* index = PyLong_FromLong(twister_.index());
    if (!index) return false;
    PyTuple_SET_ITEM(state.get(), Twister::kWords, index);
    return static_cast<bool>(pyext::call(write_back.get(), generator.get(), state.get()));
}

Pacer::Next NativeRun::checkpoint() {
    if (Clock::now() - last_pause_ < pause_period_) return Next::go_on;
    // The generator goes back first: other threads draw from it meanwhile.
    if (!detach() || PyErr_CheckSignals() < 0) return Next::fail;
    Py_BEGIN_ALLOW_THREADS
    Py_END_ALLOW_THREADS
    last_pause_ = Clock::now();
    verify();
    // A play-through under way is the module's own whatever the callee is
    // now; only the draws and the rounding matter until it ends.
    return draws_standard_ ? Next::go_on : Next::hand_over;
}

}  // namespace velmar::native
