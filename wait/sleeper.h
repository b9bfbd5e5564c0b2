// All waiting in the tool goes through this seam: the pauses of the update
// sequence, and the steps of its waits for the dongle, which end early when
// the answer comes. Tests shorten the pauses and count the steps.
#pragma once

#include "wake_signal.h"

#include <algorithm>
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

    // The steps of a wait up to its next moment that shows (a line, its
    // end), at once: returns how many ran their course, fewer than `steps`
    // only when the signal has counted past `seen`. Here one step after
    // another, with a look at the signal after each, as the wait would take
    // them: a sleeper that counts steps sees every one. A sleeper that
    // watches the signal takes them in one sleep, which wakes only on the
    // frame or at the end, instead of once a step.
    virtual int sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                         std::uint64_t seen)
    {
        for (int passed = 0; passed < steps; ++passed) {
            if (sleep_until_raised(step, signal, seen))
                return passed;
            if (signal.count() > seen)
                return passed + 1;
        }
        return steps;
    }

    // The clock the sleeps pass on, which a time limit counts on: the
    // machine's, or for a test's sleeper the time its steps stood for.
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

// Takes `steps` steps in one sleep of `sleeper` that the signal may end; when
// it does, the steps that had passed by then.
inline int steps_in_one_sleep(sleeper& sleeper, std::chrono::microseconds step, int steps, const wake_signal& signal,
                              std::uint64_t seen)
{
    const auto start = std::chrono::steady_clock::now();
    if (!sleeper.sleep_until_raised(step * steps, signal, seen))
        return steps;
    const auto passed = static_cast<int>((std::chrono::steady_clock::now() - start) / step);
    return std::min(passed, steps - 1);
}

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
    int sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                 std::uint64_t seen) override
    {
        return steps_in_one_sleep(*this, step, steps, signal, seen);
    }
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
    int sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                 std::uint64_t seen) override
    {
        return steps_in_one_sleep(*this, step, steps, signal, seen);
    }
};
#endif

} // namespace zt461k
