// What the modules read of CPython 3.12 beyond its documented API, in one
// place: each read is a named accessor here, and no other file names these
// structures or their fields. A move to another interpreter version starts
// with this file and the layouts listed at its end (which the Windows
// configuration test compares with the running interpreter's sizes).
//
// The type fields the modules read elsewhere (tp_base, tp_name, tp_mro,
// tp_getattro, tp_iter) and the macros they use (PyFunction_GET_GLOBALS and
// _DEFAULTS, PyCFunction_GET_SELF and _FUNCTION, PyMethod_GET_SELF and
// _FUNCTION, PyDescr_TYPE, PyFloat_AS_DOUBLE, PyTuple_GET_ITEM) belong to the
// API of this version and are used where they are needed.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

static_assert(PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000,
              "the modules read CPython 3.12's object layouts: check pyext/cpython312.hpp against the new version");

namespace pyext::cpython312 {

// Whether this thread runs the interpreter now (has a thread state), asked
// without the fatal check of PyThreadState_Get().
inline bool thread_attached() { return _PyThreadState_UncheckedGet() != nullptr; }

// The name a C function (builtin_function_or_method) was defined with, from
// its method definition: its __name__ would make a new string at every check.
inline const char* c_function_name(PyObject* fn) { return reinterpret_cast<PyCFunctionObject*>(fn)->m_ml->ml_name; }

// The method definition behind a C method descriptor, which has no accessor.
inline const PyMethodDef* c_method_def(PyObject* descr) {
    return reinterpret_cast<PyMethodDescrObject*>(descr)->d_method;
}

// The qualified names a Python function and its code were defined under
// (borrowed from the function): their __qualname__ and co_qualname
// attributes give the same objects by a longer way.
inline PyObject* function_qualname(PyObject* fn) { return reinterpret_cast<PyFunctionObject*>(fn)->func_qualname; }
inline PyObject* code_qualname(PyObject* fn) {
    return reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(fn))->co_qualname;
}

// ---- the core generator of the _random module ----
//
// Its object holds the 624 words of a Mersenne Twister and the position in
// them (RandomObject in Modules/_randommodule.c). getstate() and setstate()
// copy them through 625 int objects; the accessors below read and write them
// in place, under the interpreter's lock as those methods do.

inline constexpr int kRandomWords = 624;

struct RandomObject {
    PyObject_HEAD int index;
    std::uint32_t state[kRandomWords];
};

// Whether instances of `core` (the _random.Random type or its stand-in) are
// laid out as above, judged by their size: a type of another size is left to
// its own methods.
inline bool random_layout_fits(PyTypeObject* core) {
    return core->tp_basicsize == static_cast<Py_ssize_t>(sizeof(RandomObject));
}

// The position in the words of a generator whose type random_layout_fits();
// 0 to kRandomWords when its state is whole.
inline int random_index(PyObject* generator) { return reinterpret_cast<RandomObject*>(generator)->index; }

// Copies the generator's words to `words` (kRandomWords of them).
inline void read_random_words(PyObject* generator, std::uint32_t* words) {
    const RandomObject* g = reinterpret_cast<RandomObject*>(generator);
    for (int i = 0; i < kRandomWords; ++i) words[i] = g->state[i];
}

// Makes `words` (kRandomWords of them) and `index` the generator's state.
inline void write_random_state(PyObject* generator, const std::uint32_t* words, int index) {
    RandomObject* g = reinterpret_cast<RandomObject*>(generator);
    for (int i = 0; i < kRandomWords; ++i) g->state[i] = words[i];
    g->index = index;
}

// ---- the layouts read, for the configuration test ----

struct Layout {
    const char* type;  // as Python names the built-in type
    std::size_t size;  // its __basicsize__
};

// Every structure that the modules read, directly or through the API's
// macros, with the size this build gives it. Variable-size objects (tuple)
// count up to their first item.
inline constexpr Layout kLayouts[] = {
    {"object", sizeof(PyObject)},
    {"type", sizeof(PyHeapTypeObject)},
    {"float", sizeof(PyFloatObject)},
    {"tuple", offsetof(PyTupleObject, ob_item)},
    {"list", sizeof(PyListObject)},
    {"method", sizeof(PyMethodObject)},
    {"function", sizeof(PyFunctionObject)},
    {"builtin_function_or_method", sizeof(PyCFunctionObject)},
    {"method_descriptor", sizeof(PyMethodDescrObject)},
    {"_random.Random", sizeof(RandomObject)},
};

}  // namespace pyext::cpython312
