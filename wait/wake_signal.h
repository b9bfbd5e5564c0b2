// A count that one thread raises and another sleeps on: a sleep that watches
// it (sleeper::sleep_until_raised) ends as soon as the count has moved past
// the value its sleeper last saw, instead of at the end of its step.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <atomic>
#ifndef _WIN32
#include <condition_variable>
#endif

namespace zt461k {

// What the thread that waits on a signal can run itself to bring its raise
// about: a read of the device on that thread. A reader thread of its own would
// take the input and then have to wake the waiter, one more thread switch for
// every answer.
class wake_source {
public:
    enum class fetched { input, nothing, gone };
    virtual ~wake_source() = default;
    // Waits up to `duration` (none: only looks) for one piece of input and
    // hands it on; `gone` once no more can come.
    virtual fetched fetch(std::chrono::microseconds duration) = 0;
};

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
    // With a source, the waiting thread fetches from it meanwhile.
    bool wait_for(std::chrono::microseconds duration, std::uint64_t seen) const;

    // Where waits fetch from, until it is gone (its device closed).
    void fetch_from(std::weak_ptr<wake_source> source);
    bool has_source() const;
    // Hands on what the source already holds, without waiting.
    void fetch_pending() const;

#ifdef _WIN32
    // An auto-reset event (a HANDLE), set by every raise: a sleep may wait on
    // it beside a timer of its own. It may be set by a raise that a sleep has
    // already counted, so a wake on it is checked against count().
    void* event() const
    {
        return event_;
    }
#endif

private:
    using clock = std::chrono::steady_clock;
    // Fetches until count() > seen (true) or `end`, `duration` from now
    // (false); none when there is no source, or it went away, and the rest of
    // the wait is the caller's.
    std::optional<bool> fetch_until(clock::time_point end, std::chrono::microseconds duration,
                                    std::uint64_t seen) const;
    std::shared_ptr<wake_source> source() const;

    mutable std::mutex source_mutex_;
    std::weak_ptr<wake_source> source_;

    // Read without a lock: a wait looks at it several times per answer.
    std::atomic<std::uint64_t> count_{0};
#ifdef _WIN32
    void* event_ = nullptr;
#else
    mutable std::mutex mutex_;
    mutable std::condition_variable raised_;
#endif
};

} // namespace zt461k
