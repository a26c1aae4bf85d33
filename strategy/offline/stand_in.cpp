#include "stand_in.hpp"

#include <cstring>

#include "../../pyext/call.hpp"
#include "../../pyext/cpython312.hpp"
#include "../../pyext/error_state.hpp"

namespace velmar::offline {

namespace {

// Every object found here is held as a strong reference from the moment it
// is found: a look-up can run Python code (a key's __eq__) that changes what
// was found before.

using namespace pyext::cpython312;

bool named(const char* actual, const char* expected) { return actual && std::strcmp(actual, expected) == 0; }

// dict[name]; empty when absent or when the look-up fails.
Ref item(PyObject* dict, const char* name) {
    return pyext::probe([&] {
        Ref key = pyext::name_from(name);
        return key ? Ref::borrow(PyDict_GetItemWithError(dict, key.get())) : Ref();
    });
}

// obj.name; empty when that fails.
Ref attribute(PyObject* obj, const char* name) {
    return pyext::probe([&] { return pyext::attr(obj, name); });
}

// The C function `name` of the module named `module_name`, as defined.
bool is_c_function(PyObject* fn, const char* module_name, const char* name) {
    if (!fn || !PyCFunction_CheckExact(fn) || !named(c_function_name(fn), name)) return false;
    PyObject* owner = PyCFunction_GET_SELF(fn);  // borrowed from fn, which is held
    return owner && PyModule_Check(owner) && named(PyModule_GetName(owner), module_name);
}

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

// A method that the C type `type` defines itself, under that name.
bool is_c_method_of(PyObject* descr, PyTypeObject* type, const char* name) {
    return descr && Py_IS_TYPE(descr, &PyMethodDescr_Type) && PyDescr_TYPE(descr) == type &&
           named(c_method_def(descr)->ml_name, name);
}

// The C method `name` that `type` defines itself; empty when it has none.
Ref core_method(PyTypeObject* type, const char* name) {
    Ref methods = pyext::probe([&] { return Ref::steal(PyType_GetDict(type)); });
    if (!methods) return {};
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

}  // namespace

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
    Ref index_fn = item(ns.get(), "_index");
    if (!is_c_function(index_fn.get(), "_operator", "index")) return std::nullopt;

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
    // A core of another size than 3.12's leaves every draw to the interpreter.
    if (!random_layout_fits(core_type)) return std::nullopt;
    return StandardGenerator{std::move(instance), std::move(getrandbits)};
}

bool standard_round(PyObject* module) {
    // Only a namespace that answers "no round here" will do: where asking
    // fails, the interpreter's look-up fails too.
    Ref key = pyext::probe([] { return pyext::name_from("round"); });
    if (!key || pyext::probe_test(PyDict_Contains(PyModule_GetDict(module), key.get()), true)) return false;
    Ref round = item(PyEval_GetBuiltins(), "round");
    return is_c_function(round.get(), "builtins", "round");
}

bool is_own_function(PyObject* module, const char* name) {
    Ref fn = item(PyModule_GetDict(module), name);
    return fn && PyCFunction_CheckExact(fn.get()) && PyCFunction_GET_SELF(fn.get()) == module &&
           named(c_function_name(fn.get()), name);
}

}  // namespace velmar::offline
