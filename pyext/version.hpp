// Version strings, without the interpreter.
#pragma once

#include <string>

namespace pyext {

// The leading part of a version string: digits with at most one point, at
// most four characters ("3.13.0+" gives "3.13", "3.9.18" gives "3.9").
inline std::string leading_version(const char* version) {
    std::string out;
    bool point = false;
    for (const char* c = version; *c && out.size() < 4; ++c) {
        if (*c == '.' && !point)
            point = true;
        else if (*c < '0' || *c > '9')
            break;
        out.push_back(*c);
    }
    return out;
}

}  // namespace pyext
