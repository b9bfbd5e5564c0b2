#include "frame_waiter.h"

#include "windows_text.h"

#include <windows.h>

#include <thread>

namespace zt461k::emu {

namespace {

using delay_execution = LONG(NTAPI*)(BOOLEAN alertable, const LARGE_INTEGER* interval);

// MinGW-w64's sleeps and timed condition waits (winpthreads) last whole
// milliseconds, rounded up. Under Wine so does every wait with a timeout that
// goes through its server, the high-resolution timer's too: the server counts
// its timeouts in whole milliseconds, so a wait of 0.3 ms lasts 1 ms and more,
// and a report due at a frame boundary would come most of a frame late. There
// a wait that is not alertable (NtDelayExecution) sleeps in the process
// itself, to the microsecond; on Windows that one lasts whole timer ticks and
// the high-resolution timer is the fine one. Either ends a little late (the
// delay by the kernel's timer slack and a wake, the timer by about 0.1 ms at
// the median, see zt461k-sleep-bench), so the last stretch is spent yielding.
constexpr auto delay_lateness = std::chrono::microseconds(150);
constexpr auto timer_lateness = std::chrono::microseconds(300);

void* wine_fine_delay()
{
    if (!under_wine())
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDelayExecution"));
}

} // namespace

frame_waiter::frame_waiter() : fine_delay_(wine_fine_delay()) {}

void frame_waiter::wait_until(clock::time_point when)
{
    const auto lateness = fine_delay_ != nullptr ? delay_lateness : timer_lateness;
    const auto left = std::chrono::floor<std::chrono::microseconds>(when - clock::now() - lateness);
    if (left.count() > 0) {
        if (fine_delay_ != nullptr) {
            // A negative interval is relative, in units of 100 ns.
            LARGE_INTEGER interval;
            interval.QuadPart = -static_cast<LONGLONG>(left.count()) * 10;
            reinterpret_cast<delay_execution>(fine_delay_)(FALSE, &interval);
        } else {
            timer_.sleep_for(left);
        }
    }
    while (clock::now() < when)
        std::this_thread::yield();
}

} // namespace zt461k::emu
