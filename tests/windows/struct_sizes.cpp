// Prints the size of each interpreter structure the modules read, as the
// Windows modules are compiled (the same compiler, headers and pyconfig.h),
// one "type size" line per built-in type, named as Python names it. The
// configuration test compares each with the running interpreter's
// __basicsize__ of that type.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// The generator object of the interpreter's _random module: the 624 words of
// a Mersenne Twister and the position in them. The modules take its state
// through getstate() and setstate() as those words, so the layout must be
// this one for the native draws to be the interpreter's own.
struct RandomObject {
    PyObject_HEAD int index;
    uint32_t state[624];
};

struct Size {
    const char* type;
    std::size_t size;
};

// Variable-size objects (tuple) count up to their first item.
const Size sizes[] = {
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

}  // namespace

int main() {
    for (const Size& s : sizes) std::printf("%s %zu\n", s.type, s.size);
    return 0;
}
