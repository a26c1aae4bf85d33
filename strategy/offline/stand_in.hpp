// Whether the offline tools' native path may stand in for what the
// interpreter would run: the question asked of the module's namespace before
// a native run and again whenever Python code may have run since.
//
// The native path stands in only where no caller could tell the difference:
// `round` is the built-in one, and `random.randint` is the standard
// library's method of a standard generator, with nothing it reaches
// replaced. Every answer is a plain yes or no: a look-up that fails only
// means "no" (its error is dropped), since the interpreter's own path meets
// it again.
#pragma once

#include <optional>

#include "../../pyext/ref.hpp"

namespace velmar::offline {

using pyext::Ref;

// The generator behind `random.randint` and the getrandbits method of its
// core type (_random.Random), both held.
struct StandardGenerator {
    Ref instance, getrandbits;
};

// The generator, when `random.randint(0, 36)` through the module's namespace
// would run the standard library's own code on it to the end, and its core
// is laid out as the native draws read it in place.
std::optional<StandardGenerator> standard_generator(PyObject* module);

// `round` in the module's namespace is the built-in one.
bool standard_round(PyObject* module);

// The module's namespace binds `name` to the module's own C function of that
// name.
bool is_own_function(PyObject* module, const char* name);

}  // namespace velmar::offline
