// All waiting in the tool goes through this seam: the pauses of the update
// sequence, and the steps of its waits for the dongle, which end early when
// the answer comes. Tests shorten the pauses and count the steps.
#pragma once

#include "wake_signal.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace zt461k {

class sleeper {
public:
    virtual ~sleeper() = default;
    virtual void sleep_for(std::chrono::microseconds duration) = 0;

    // A step of a wait for the dongle: sleeps as sleep_for() does, but ends
    // as soon as `signal` has counted past `seen`; true when the signal ended
    // it. A sleeper that does not watch signals sleeps the whole step and
    // leaves the look to its caller (the tests' sleepers that count steps).
    virtual bool sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal, std::uint64_t seen)
    {
        (void)signal;
        (void)seen;
        sleep_for(duration);
        return false;
    }
};

#ifdef _WIN32
// On Windows a sleep lasts whole timer ticks: 15.6 ms by default, 1 ms under
// timeBeginPeriod(1), which the tool asks for. A high-resolution waitable
// timer (Windows 10 1803 and later) ends a 1 ms sleep closer to 1 ms than
// either; where Windows offers none, the sleep falls back to the tick.
class real_sleeper final : public sleeper {
public:
    real_sleeper();
    ~real_sleeper() override;
    real_sleeper(const real_sleeper&) = delete;
    real_sleeper& operator=(const real_sleeper&) = delete;
    void sleep_for(std::chrono::microseconds duration) override;
    // Waits on the timer and the signal's event together.
    bool sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal, std::uint64_t seen) override;
    // Whether the sleeps use the high-resolution timer.
    bool high_resolution() const { return timer_ != nullptr; }

private:
    void take_left_timer();

    void* timer_ = nullptr;   // a HANDLE
    bool timer_left_ = false; // running or set after a step the signal ended
};
#else
class real_sleeper final : public sleeper {
public:
    void sleep_for(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
    bool sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal, std::uint64_t seen) override
    {
        return signal.wait_for(duration, seen);
    }
};
#endif

} // namespace zt461k
