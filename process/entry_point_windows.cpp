#include "entry_point.h"

#include "windows_text.h"

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>
#include <shellapi.h>

namespace zt461k {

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

} // namespace zt461k
