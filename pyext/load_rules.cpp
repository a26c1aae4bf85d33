/*
 * Holds an extension module to one interpreter and one module object at a time. The import system
 * calls create, which returns the stored module or builds one from the spec, then exec, which
 * claims it, checks the version and runs the caller's steps. Both share module_, set before the
 * steps run and cleared if they fail; the recorded interpreter ID stays either way.
 */
#include "load_rules.hpp"

#include <cstdio>
#include <cstring>
#include <new>

#include "call.hpp"
#include "traceback.hpp"
#include "version.hpp"

namespace pyext {
namespace {

// Copies spec.<from> to module.__<to>__ the way the import system names them;
// a spec without that attribute contributes nothing.
int copy_spec_attr(PyObject* spec, PyObject* module, const char* from, const char* to, bool allow_none) {
    Ref owned = attr(spec, from);
    if (!owned) {
        // Only a missing attribute is forgiven; any other lookup error stops the load.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    if (!allow_none && owned.get() == Py_None) return 0;
    return PyObject_SetAttrString(module, to, owned.get());
}

}  // namespace

PyObject* LoadRules::create(PyObject* spec) {
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return nullptr;
    std::int64_t first = -1;
    // The first load swaps -1 for its own ID. A failed swap writes the recorded ID into `first`,
    // which is what the second test compares.
    if (!interpreter_id_.compare_exchange_strong(first, current) && first != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter "
                        "per process.");
        return nullptr;
    }
    if (module_) return Py_NewRef(module_);

    Ref name = attr(spec, "name");
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    // Only the last call skips None: a plain module's spec has None there, and having __path__
    // would mark it as a package.
    if (copy_spec_attr(spec, module.get(), "loader", "__loader__", true) < 0 ||
        copy_spec_attr(spec, module.get(), "origin", "__file__", true) < 0 ||
        copy_spec_attr(spec, module.get(), "parent", "__package__", true) < 0 ||
        copy_spec_attr(spec, module.get(), "submodule_search_locations", "__path__", false) < 0)
        return nullptr;
    return module.release();
}

// Returns 1 when the steps must run, 0 when this same module is already claimed, -1 with an
// exception set when another one is.
int LoadRules::begin_exec(PyObject* module) {
    if (module_) {
        if (module_ == module) return 0;
        PyErr_Format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                     name_);
        return -1;
    }
    module_ = Py_NewRef(module);
    return 1;
}

int LoadRules::exec(PyObject* module, int (*steps)(PyObject*)) {
    int state = begin_exec(module);
    if (state <= 0) return state;
    int done = -1;
    try {
        done = check_version(name_, Py_GetVersion()) < 0 ? -1 : steps(module);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    if (done < 0) {
        fail_exec();
        return -1;
    }
    return 0;
}

void LoadRules::fail_exec() {
    // Steps may fail without setting an exception, and add_traceback does nothing unless one is
    // pending.
    if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "init %s", name_);
    std::string entry = std::string("init ") + name_;
    add_traceback(entry.c_str(), name_, 1);
    Py_CLEAR(module_);
}

int check_version(const char* module_name, const char* runtime_version) {
    char built[16];
    std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    if (std::strncmp(built, runtime_version, std::strlen(built)) == 0) return 0;
    std::string running = leading_version(runtime_version);
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compiletime version %s of module '%.100s' does not match runtime version %s", built,
                            module_name, running.c_str());
}

}  // namespace pyext
