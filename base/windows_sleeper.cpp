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

bool real_sleeper::sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal, std::uint64_t seen)
{
    if (signal.count() > seen)
        return true;
    if (duration.count() <= 0)
        return false;
    if (timer_ != nullptr) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10;
        if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
            // The event first: when both are set, the frame wins.
            const HANDLE waits[2] = {signal.event(), timer_};
            for (;;) {
                const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                if (woke == WAIT_OBJECT_0 + 1)
                    return false;
                if (woke != WAIT_OBJECT_0)
                    break;
                if (signal.count() > seen) {
                    CancelWaitableTimer(timer_);
                    return true;
                }
            }
            CancelWaitableTimer(timer_);
        }
    }
    return signal.wait_for(duration, seen);
}

} // namespace zt461k
