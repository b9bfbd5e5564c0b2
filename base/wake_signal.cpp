/*
 * Counts raises under a mutex and wakes sleepers through a condition variable.
 */
#include "wake_signal.h"

namespace zt461k {

wake_signal::wake_signal() = default;
wake_signal::~wake_signal() = default;

void wake_signal::raise()
{
    {
        // Counting under the mutex keeps a raise from slipping between a sleeper's check and its
        // sleep.
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    raised_.notify_all();
}

std::uint64_t wake_signal::count() const
{
    const std::lock_guard lock(mutex_);
    return count_;
}

bool wake_signal::wait_for(std::chrono::microseconds duration, std::uint64_t seen) const
{
    // One deadline serves both waits, so together they do not exceed `duration`.
    const auto end = clock::now() + duration;
    if (const std::optional<bool> fetched = fetch_until(end, seen))
        return *fetched;
    std::unique_lock lock(mutex_);
    return raised_.wait_until(lock, end, [this, seen] { return count_ > seen; });
}

} // namespace zt461k
