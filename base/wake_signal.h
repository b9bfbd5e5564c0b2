// A count that one thread raises and another sleeps on: a sleep that watches
// it (sleeper::sleep_until_raised) ends as soon as the count has moved past
// the value its sleeper last saw, instead of at the end of its step.
#pragma once

#include <chrono>
#include <cstdint>

#ifdef _WIN32
#include <atomic>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace zt461k {

// One sleeping thread at a time; any thread may raise it.
class wake_signal {
public:
    wake_signal();
    ~wake_signal();
    wake_signal(const wake_signal&) = delete;
    wake_signal& operator=(const wake_signal&) = delete;

    // Adds one to the count and wakes the sleep that watches it.
    void raise();
    // How often it has been raised.
    std::uint64_t count() const;
    // Blocks until count() > seen (true) or `duration` has passed (false).
    bool wait_for(std::chrono::microseconds duration, std::uint64_t seen) const;

#ifdef _WIN32
    // An auto-reset event (a HANDLE), set by every raise: a sleep may wait on
    // it beside a timer of its own. It may be set by a raise that a sleep has
    // already counted, so a wake on it is checked against count().
    void* event() const
    {
        return event_;
    }

private:
    std::atomic<std::uint64_t> count_{0};
    void* event_ = nullptr;
#else
private:
    mutable std::mutex mutex_;
    mutable std::condition_variable raised_;
    std::uint64_t count_ = 0;
#endif
};

} // namespace zt461k
