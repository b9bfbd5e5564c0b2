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

void real_sleeper::take_left_timer()
{
    // A step that the signal ended leaves its timer running, or set if it went
    // off meanwhile, and Wine does not reset a synchronization timer when it
    // is set again: the next sleep on it would end at once. Taken here, before
    // that sleep, rather than as the step ended, when a frame waits.
    if (!timer_left_)
        return;
    CancelWaitableTimer(timer_);
    WaitForSingleObject(timer_, 0);
    timer_left_ = false;
}

void real_sleeper::sleep_for(std::chrono::microseconds duration)
{
    if (duration.count() <= 0)
        return;
    if (timer_ != nullptr) {
        take_left_timer();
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
    // A wait that fetches its input itself reads until its end.
    if (timer_ != nullptr && !signal.has_source()) {
        take_left_timer();
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10;
        if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
            // The event first: when both are set, the frame wins.
            const HANDLE waits[2] = {signal.event(), timer_};
            for (;;) {
                const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                if (woke == WAIT_OBJECT_0 + 1)
                    return false;
                if (woke == WAIT_OBJECT_0 && signal.count() > seen) {
                    timer_left_ = true;
                    return true;
                }
                if (woke != WAIT_OBJECT_0)
                    break;
            }
            CancelWaitableTimer(timer_);
            WaitForSingleObject(timer_, 0);
        }
    }
    return signal.wait_for(duration, seen);
}

} // namespace zt461k
