// Owning reference to an interpreter object.
//
// Rules of use:
//  - A Ref owns exactly one strong reference, or nothing.
//  - Say where a reference comes from when wrapping it: Ref::steal() for a new
//    reference returned by the C API, Ref::borrow() for a borrowed one.
//  - get() lends the pointer for a call; release() hands the reference to the
//    caller (the usual way to return a result to the interpreter).
//  - A Ref is move-only and never converts to PyObject* by itself, so it cannot
//    be handed to Py_DECREF by mistake.
//  - An empty Ref returned from a function means "an exception is set".
//  - A Ref dropped on a thread that does not hold the interpreter gives its
//    reference up without touching the object. That happens only when the
//    interpreter ends a daemon thread at exit by unwinding it through our
//    frames; the objects then belong to a runtime that is going away.
#pragma once

#include "cpython312.hpp"

namespace pyext {

class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* o) { return Ref(o); }
    static Ref borrow(PyObject* o) {
        Py_XINCREF(o);
        return Ref(o);
    }

    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            if (old && attached()) Py_DECREF(old);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p_ && attached()) Py_DECREF(p_);
    }

    PyObject* get() const { return p_; }
    PyObject* release() {
        PyObject* r = p_;
        p_ = nullptr;
        return r;
    }
    Ref copy() const { return borrow(p_); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* o) : p_(o) {}
    // Whether this thread runs the interpreter now. A thread that the
    // interpreter ends at exit is unwound while it waits for the lock, with
    // no thread state of its own.
    static bool attached() { return cpython312::thread_attached(); }
    PyObject* p_ = nullptr;
};

}  // namespace pyext
