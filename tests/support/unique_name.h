#pragma once
// Names of files and locks that no other test process uses at the same time.
// CTest runs each test in a process of its own, several side by side. Test
// names do not tell them apart (two builds may run the same test at once),
// nor does GoogleTest's random seed: it is the clock's millisecond count, the
// same for two processes that start in the same millisecond.
#include <atomic>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace zt461k::testing {

// The stem, this process's ID, and a number no earlier call here gave.
inline std::string unique_name(std::string_view stem)
{
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const auto pid = _getpid();
#else
    const auto pid = getpid();
#endif
    std::string name(stem);
    name += '-';
    name += std::to_string(pid);
    name += '-';
    name += std::to_string(counter++);
    return name;
}

} // namespace zt461k::testing
