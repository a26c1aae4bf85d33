// What the process holds in memory now: its resident set (the working set
// on Windows), in bytes; 0 where the system does not tell.
#pragma once

#include <cstddef>

namespace velmar::odds_module {

std::size_t resident_bytes();

}  // namespace velmar::odds_module
