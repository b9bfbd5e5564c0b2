#include "sleeper.h"

#include <windows.h>

// Older SDK headers (MinGW-w64 10 among them) do not name the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace zt461k {

real_sleeper::real_sleeper()
    : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS))
{
}

real_sleeper::~real_sleeper()
{
    if (timer_ != nullptr)
        CloseHandle(timer_);
}

void real_sleeper::sleep_for(std::chrono::microseconds duration)
{
    if (duration.count() <= 0)
        return;
    if (timer_ != nullptr) {
        // A negative due time is relative, in units of 100 ns.
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10;
        if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0)
            return;
    }
    std::this_thread::sleep_for(duration);
}

} // namespace zt461k
