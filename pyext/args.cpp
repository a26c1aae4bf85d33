/*
 * Places a call's arguments into parameter slots, setting TypeError when they do not fit.
 * Positional arguments are copied first, then each remaining parameter searches the keywords for
 * its name. A missing required parameter ends that search at once, so it is reported ahead of a
 * stray keyword; leftover keywords are detected by count at the end.
 */
#include "args.hpp"

namespace pyext {
namespace {

void count_error(const Signature& sig, const char* bound, Py_ssize_t expected, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", sig.name, bound,
                 expected, expected == 1 ? "" : "s", given);
}

// `filled` is the index of the first empty required parameter, so later ones given by keyword do
// not count: with a and b required, b=1 alone reports 0 given.
void missing_error(const Signature& sig, Py_ssize_t filled) {
    if (sig.required == sig.total)
        count_error(sig, "exactly", sig.total, filled);
    else
        count_error(sig, "at least", sig.required, filled);
}

Py_ssize_t param_index(const Signature& sig, PyObject* key) {
    for (Py_ssize_t i = 0; i < sig.total; ++i)
        if (PyUnicode_CompareWithASCIIString(key, sig.params[i]) == 0) return i;
    return -1;
}

// The first keyword that bound nothing decides the error: a key that is not
// text, one that names no parameter, or one whose parameter came by position.
void keyword_error(const Signature& sig, PyObject* kwnames, Py_ssize_t nargs, const Py_ssize_t* bound_from) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        bool used = false;
        for (Py_ssize_t i = 0; i < sig.total; ++i) used = used || bound_from[i] == k;
        if (used) continue;
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", sig.name);
            return;
        }
        Py_ssize_t i = param_index(sig, key);
        if (i >= 0 && i < nargs)
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig.name, key);
        else
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
        return;
    }
}

}  // namespace

bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    if (nargs > sig.total) {
        count_error(sig, sig.required == sig.total ? "exactly" : "at most", sig.total, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < sig.total; ++i) out[i] = i < nargs ? args[i] : nullptr;

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    Py_ssize_t bound_from[kMaxParams];  // keyword index that filled each parameter, or -1
    Py_ssize_t bound = 0;
    for (Py_ssize_t i = 0; i < sig.total; ++i) bound_from[i] = -1;
    for (Py_ssize_t i = nargs; i < sig.total; ++i) {
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // The comparison needs a str; other keys are passed over here and left for
            // keyword_error().
            if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, sig.params[i]) == 0) {
                // Keyword values follow the positional ones in args: with nargs 2, keyword 0 is
                // args[2].
                out[i] = args[nargs + k];
                bound_from[i] = k;
                ++bound;
                break;
            }
        }
        if (!out[i] && i < sig.required) {
            missing_error(sig, i);
            return false;
        }
    }
    // The search starts at nargs, so a keyword for a parameter filled by position stays unbound:
    // f(1, a=2), with a first, gives 0 < 1 and fails here.
    if (bound < nkw) {
        keyword_error(sig, kwnames, nargs, bound_from);
        return false;
    }
    return true;
}

}  // namespace pyext
