// The leading part of an interpreter's version text (digits with at most one
// point), as the load rules' warning of a version mismatch shows it.
#include <gtest/gtest.h>

#include "pyext/version.hpp"

TEST(Version, LeadingPartKeepsDigitsAndOnePoint) {
    struct Case {
        const char* version;
        const char* leading;
    } cases[] = {
        {"3.12.1 (main, May  9 2026)", "3.12"},
        {"3.13.0+", "3.13"},
        {"3.9.18", "3.9"},
        {"3.1", "3.1"},
        {"10.0", "10.0"},
        {"abc", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(pyext::leading_version(c.version), c.leading) << c.version;
}
