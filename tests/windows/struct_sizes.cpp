// Prints the size of each interpreter structure the modules read, as the
// Windows modules are compiled (the same compiler, headers and pyconfig.h),
// one "type size" line per built-in type, named as Python names it. The
// configuration test compares each with the running interpreter's
// __basicsize__ of that type. The list is the modules' own, kept beside the
// accessors that read those structures.
#include <cstdio>

#include "pyext/cpython312.hpp"

int main() {
    for (const pyext::cpython312::Layout& layout : pyext::cpython312::kLayouts)
        std::printf("%s %zu\n", layout.type, layout.size);
    return 0;
}
