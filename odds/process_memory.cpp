// The process's resident memory, from the system.
#include "process_memory.hpp"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: psapi.h builds on its types.
#include <psapi.h>
#elif defined(__linux__)
#include <unistd.h>

#include <cstdio>
#endif

namespace velmar::odds_module {

#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_ADDRESS_SANITIZER 1
#endif
#endif

std::size_t resident_bytes() {
#if defined(VELMAR_ADDRESS_SANITIZER)
    // Built with AddressSanitizer, the process's resident memory is mostly
    // the sanitizer's (its shadow, the freed blocks it holds back), hundreds
    // of megabytes that are not the interpreter's: none is counted.
    return 0;
#elif defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
#elif defined(__linux__)
    // statm: the pages of the whole program, then those resident.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    const long page = sysconf(_SC_PAGESIZE);
    return read == 2 && page > 0 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(page) : 0;
#else
    return 0;
#endif
}

}  // namespace velmar::odds_module
