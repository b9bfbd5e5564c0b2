// The part of a wake signal that both platforms share: its count, and waits
// that fetch.
#include "wake_signal.h"

namespace zt461k {

std::uint64_t wake_signal::count() const
{
    return count_.load();
}

void wake_signal::fetch_from(std::weak_ptr<wake_source> source)
{
    const std::lock_guard lock(source_mutex_);
    source_ = std::move(source);
}

bool wake_signal::has_source() const
{
    return source() != nullptr;
}

std::shared_ptr<wake_source> wake_signal::source() const
{
    const std::lock_guard lock(source_mutex_);
    return source_.lock();
}

void wake_signal::fetch_pending() const
{
    if (const std::shared_ptr<wake_source> from = source())
        while (from->fetch(std::chrono::microseconds(0)) == wake_source::fetched::input) {
        }
}

std::optional<bool> wake_signal::fetch_until(clock::time_point end, std::chrono::microseconds duration,
                                             std::uint64_t seen) const
{
    const std::shared_ptr<wake_source> from = source();
    if (!from)
        return std::nullopt;
    // The first fetch takes the whole wait without a look at the clock: the
    // wait began a moment ago, and nearly every one ends on its first input.
    for (auto left = duration;; left = std::chrono::ceil<std::chrono::microseconds>(end - clock::now())) {
        if (count() > seen)
            return true;
        if (left.count() <= 0)
            return false;
        if (from->fetch(left) == wake_source::fetched::gone)
            return std::nullopt;
    }
}

} // namespace zt461k
