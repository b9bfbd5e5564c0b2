#include "entry_point.h"

#include "prompt_wakes.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include "windows_text.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <cstdio>
#endif

namespace zt461k {

#ifndef _WIN32
int tool_entry(int argc, char** argv, const tool_body& body)
{
    // Before any thread starts, so that every update's thread has it too.
    ask_for_prompt_wakes();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return body(args);
}
#else
namespace {

// Windows sleeps in steps of its timer tick, about 15.6 ms unless a process
// asks for finer; the waits for the dongle's answers poll in 1 ms sleeps, so
// without this every block of the transfer would cost a tick or more.
class timer_resolution {
public:
    timer_resolution() : granted_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
    ~timer_resolution()
    {
        if (granted_)
            timeEndPeriod(1);
    }
    timer_resolution(const timer_resolution&) = delete;
    timer_resolution& operator=(const timer_resolution&) = delete;

private:
    bool granted_;
};

// The narrow argv is in the ANSI code page, which cannot hold every file
// name; the wide command line can.
std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            args.push_back(utf8_from_wide(wide[i]));
        LocalFree(wide);
    } else {
        args.assign(argv, argv + argc);
    }
    return args;
}

} // namespace

int tool_entry(int argc, char** argv, const tool_body& body)
{
    // Lines end in "\n" alone, as on every other platform.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const timer_resolution timer;

    const std::vector<std::string> args = utf8_arguments(argc, argv);
    std::vector<std::string_view> views;
    for (std::size_t i = 1; i < args.size(); ++i)
        views.emplace_back(args[i]);
    return body(views);
}
#endif

} // namespace zt461k
