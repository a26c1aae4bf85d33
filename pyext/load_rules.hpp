// Load rules shared by both extension modules.
//
//  - Only the interpreter that first loads the module may load it again; any
//    other one gets ImportError.
//  - Every later load in that interpreter hands back the module object made
//    by the first successful one, and running the module's execution step on
//    any other module object is refused.
//  - A runtime whose version differs from the one the module was built for
//    gets a RuntimeWarning, and loading goes on.
#pragma once

#include <atomic>
#include <cstdint>

#include "ref.hpp"

namespace pyext {

class LoadRules {
public:
    explicit LoadRules(const char* module_name) : name_(module_name) {}

    // Py_mod_create: the module object for this load.
    PyObject* create(PyObject* spec);

    // Py_mod_exec: checks the runtime's version, then runs `steps` on the
    // module object of the first load (once); any other module object is
    // refused. A failed run forgets the module object, so that a later import
    // starts afresh, and adds the "init <name>" traceback entry.
    int exec(PyObject* module, int (*steps)(PyObject* module));

private:
    int begin_exec(PyObject* module);
    void fail_exec();

    const char* name_;
    std::atomic<std::int64_t> interpreter_id_{-1};
    PyObject* module_ = nullptr;  // owned
};

// The module definition of an extension that follows these rules: creation
// and execution go through `Rules`, and `Steps` is the execution proper
// (binding the module's attributes). The definition has no functions of its
// own and no per-module state.
template <LoadRules& Rules, const char* const& Name, int (*Steps)(PyObject*)>
struct SingleLoadModule {
    static PyObject* create(PyObject* spec, PyModuleDef*) { return Rules.create(spec); }
    static int exec(PyObject* module) { return Rules.exec(module, Steps); }

    static inline PyModuleDef_Slot slots[] = {
        {Py_mod_create, reinterpret_cast<void*>(&create)},
        {Py_mod_exec, reinterpret_cast<void*>(&exec)},
        // Loads into any interpreter other than the first are refused by the
        // create step itself, with the module's own message.
        {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
        {0, nullptr},
    };
    static inline PyModuleDef def = {
        PyModuleDef_HEAD_INIT, Name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
    };

    static PyObject* init() { return PyModuleDef_Init(&def); }
};

// Warns when `runtime_version` does not begin with the "major.minor" the
// module was built for. Returns -1 if the warning was turned into an error.
int check_version(const char* module_name, const char* runtime_version);

}  // namespace pyext
