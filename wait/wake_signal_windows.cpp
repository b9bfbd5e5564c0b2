/*
 * Pairs the raise count with an auto-reset event: a wait first fetches from its source, then
 * sleeps on the event for whatever time is left.
 */
#include "wake_signal.h"

#include <windows.h>

#include <system_error>

namespace zt461k {

wake_signal::wake_signal() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (event_ == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
}

wake_signal::~wake_signal()
{
    CloseHandle(event_);
}

void wake_signal::raise()
{
    // Counted before the event is set, so that the woken wait finds the new count.
    count_.fetch_add(1);
    SetEvent(event_);
}

bool wake_signal::wait_for(std::chrono::microseconds duration, std::uint64_t seen) const
{
    const auto end = clock::now() + duration;
    if (const std::optional<bool> fetched = fetch_until(end, duration, seen))
        return *fetched;
    for (;;) {
        if (count() > seen)
            return true;
        // Rounded up: 300 microseconds left wait 1 ms, not 0, which would return false early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - clock::now());
        if (left.count() <= 0)
            return false;
        WaitForSingleObject(event_, static_cast<DWORD>(left.count()));
    }
}

} // namespace zt461k
