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
            DWORD woke = WAIT_FAILED;
            for (;;) {
                woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                if (woke == WAIT_OBJECT_0 + 1)
                    return false;
                if (woke != WAIT_OBJECT_0 || signal.count() > seen)
                    break;
            }
            // A timer that went off as the event won stays set, and Wine does
            // not reset a synchronization timer when it is set again: the
            // next sleep on it would end at once. Taken here instead.
            CancelWaitableTimer(timer_);
            WaitForSingleObject(timer_, 0);
            if (woke == WAIT_OBJECT_0)
                return true;
        }
    }
    return signal.wait_for(duration, seen);
}

} // namespace zt461k
