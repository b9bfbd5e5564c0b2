#include "stop_handlers.h"

#include <windows.h>

namespace zt461k {

namespace {

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (count_stop_signal())
        return FALSE; // one too many: Windows' own handler ends the process
    return TRUE;
}

} // namespace

std::int64_t monotonic_ms()
{
    return static_cast<std::int64_t>(GetTickCount64());
}

void install_stop_handlers()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void remove_stop_handlers()
{
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

} // namespace zt461k
