// Calls and look-ups that every module makes the same way: positional calls,
// attributes fetched at the moment of use, and names resolved in a module's
// namespace with the builtins behind it.
#pragma once

#include <cstddef>

#include "ref.hpp"

namespace pyext {

// Calls `callable` with the given objects (borrowed) as positional arguments.
// A null argument stands for a value that could not be made: its exception
// is already set, and nothing is called.
template <class... Args>
Ref call(PyObject* callable, Args... args) {
    PyObject* argv[sizeof...(Args) + 1] = {nullptr, args...};
    for (std::size_t i = 1; i <= sizeof...(Args); ++i)
        if (!argv[i]) return {};
    return Ref::steal(
        PyObject_Vectorcall(callable, argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Names of attributes and globals are interned: the same few names are looked
// up again and again, and one string object per name keeps the interpreter's
// attribute caches from filling with copies.
inline Ref name_from(const char* name) { return Ref::steal(PyUnicode_InternFromString(name)); }

inline Ref attr(PyObject* obj, const char* name) {
    Ref key = name_from(name);
    if (!key) return {};
    return Ref::steal(PyObject_GetAttr(obj, key.get()));
}

// obj.name(args...), the attribute fetched afresh for this call.
template <class... Args>
Ref call_attr(PyObject* obj, const char* name, Args... args) {
    Ref fn = attr(obj, name);
    if (!fn) return {};
    return call(fn.get(), args...);
}

// The value bound to `name` in the module's namespace, else among the
// builtins; NameError when neither has it.
Ref global(PyObject* module, const char* name);

// global(module, owner).op(args...): a module attribute's operation, both
// looked up at the moment of the call.
template <class... Args>
Ref call_global_attr(PyObject* module, const char* owner, const char* op, Args... args) {
    Ref target = global(module, owner);
    if (!target) return {};
    return call_attr(target.get(), op, args...);
}

// global(module, name)(args...)
template <class... Args>
Ref call_global(PyObject* module, const char* name, Args... args) {
    Ref fn = global(module, name);
    if (!fn) return {};
    return call(fn.get(), args...);
}

inline Ref long_from(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }
inline Ref float_from(double v) { return Ref::steal(PyFloat_FromDouble(v)); }
inline Ref str_from(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }

// ---- truth tests, as an `if` statement makes them ----
// Each gives 1 or 0, or -1 with an exception set. A comparison is the
// interpreter's rich comparison followed by the truth test of its answer
// (no shortcut for identical operands), with the operands in the order given.

// Truth of an answer; an empty Ref (its computation failed) gives -1.
inline int truth(const Ref& answer) { return answer ? PyObject_IsTrue(answer.get()) : -1; }

// a <op> b, for op one of Py_LT, Py_LE, Py_EQ, Py_NE, Py_GT, Py_GE.
inline int holds(PyObject* a, int op, PyObject* b) { return truth(Ref::steal(PyObject_RichCompare(a, b, op))); }

inline int equals(PyObject* a, PyObject* b) { return holds(a, Py_EQ, b); }

// a == "text"
inline int equals_text(PyObject* a, const char* text) {
    Ref t = str_from(text);
    return t ? equals(a, t.get()) : -1;
}

}  // namespace pyext
