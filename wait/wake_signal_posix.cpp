#include "wake_signal.h"

namespace zt461k {

wake_signal::wake_signal() = default;
wake_signal::~wake_signal() = default;

void wake_signal::raise()
{
    {
        // Under the lock, so that a sleep between its look and its wait
        // cannot miss it.
        const std::lock_guard lock(mutex_);
        count_.fetch_add(1);
    }
    raised_.notify_all();
}

bool wake_signal::wait_for(std::chrono::microseconds duration, std::uint64_t seen) const
{
    const auto end = clock::now() + duration;
    if (const std::optional<bool> fetched = fetch_until(end, duration, seen))
        return *fetched;
    std::unique_lock lock(mutex_);
    return raised_.wait_until(lock, end, [this, seen] { return count_.load() > seen; });
}

} // namespace zt461k
