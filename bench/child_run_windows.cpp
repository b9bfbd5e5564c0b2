/*
 * Runs a child through CreateProcessA() with its standard output on an anonymous pipe, reads until
 * the pipe breaks, waits for the end and then asks the process handle for times and memory. The
 * child can also report its own figures: own_usage_line() writes them as text, and
 * parse_own_usage() puts them over those the parent found.
 */
#include "child_run.h"

#include <windows.h>

#include <psapi.h>

#include <sstream>

namespace zt461k::bench {

namespace {

// The time comes in two 32-bit halves; one unit of the high half is about 429.5 s.
double seconds(const FILETIME& t)
{
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7; // units of 100 ns
}

// The benchmark's own arguments hold no spaces or quotes, so plain quoting
// is enough for the child's command line.
std::string command_line(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = "\"" + program + "\"";
    for (const std::string& a : args)
        line += " " + a;
    return line;
}

// Tells a usage line from the child's other output.
constexpr std::string_view usage_tag = "usage";

// Closes its handle on each way out of run_child(). Copying one would close the handle twice.
struct handle_closer {
    HANDLE h = nullptr;
    ~handle_closer()
    {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

std::optional<child_output> run_child(const std::string& program, const std::vector<std::string>& args)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle_closer read_end, write_end;
    // Both ends are created inheritable, but the child needs only the write end, so the read end
    // is taken out of inheritance.
    if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0) ||
        !SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0))
        return std::nullopt;

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end.h;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // CreateProcessA() takes a non-const buffer, hence a named string.
    std::string line = command_line(program, args);
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return std::nullopt;
    const handle_closer process{info.hProcess}, thread{info.hThread};
    // While the parent holds a write end, the read loop below cannot end. The null keeps the
    // destructor from closing the handle again.
    CloseHandle(write_end.h);
    write_end.h = nullptr;

    child_output out;
    char buffer[4096];
    // Once the child's write end is gone and the pipe is empty, ReadFile() fails, which is the
    // normal end here.
    for (DWORD n = 0; ReadFile(read_end.h, buffer, sizeof buffer, &n, nullptr) && n > 0;)
        out.standard_output.append(buffer, n);

    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 1;
    if (!GetExitCodeProcess(info.hProcess, &status) || status != 0)
        return std::nullopt;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(info.hProcess, &created, &exited, &kernel, &user))
        out.cpu_s = seconds(kernel) + seconds(user);
    // The peak working set is Windows' nearest to a peak resident set; it is
    // read from the ended process, whose counters stay until its handle closes.
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(info.hProcess, &memory, sizeof memory))
        out.peak_rss_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    return out;
}

std::string own_usage_line()
{
    // A query that fails leaves its figure at 0.
    double cpu_s = 0;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        cpu_s = seconds(kernel) + seconds(user);
    PROCESS_MEMORY_COUNTERS memory{};
    long peak_kib = 0;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
        peak_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    std::ostringstream line;
    // 17 significant digits bring a double back unchanged.
    line.precision(17);
    line << usage_tag << ' ' << cpu_s << ' ' << peak_kib;
    return line.str();
}

// Changes `out` only after the whole line has been read: "usage 0.5 9216" gives 0.5 s and 9216
// KiB.
bool parse_own_usage(const std::string& line, child_output& out)
{
    std::istringstream text(line);
    std::string tag;
    double cpu_s = 0;
    long peak_kib = 0;
    if (!(text >> tag >> cpu_s >> peak_kib) || tag != usage_tag)
        return false;
    out.cpu_s = cpu_s;
    out.peak_rss_kib = peak_kib;
    return true;
}

// The length returned excludes the terminator; on failure it is 0 and the path is empty.
std::string self_path()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

const char* null_device()
{
    return "NUL";
}

} // namespace zt461k::bench
