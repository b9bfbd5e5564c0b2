#include "sleeper.h"
#include "update_guard.h"
#include "wake_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace zt461k {
namespace {

using namespace std::chrono_literals;

// A step long enough that one which ends soon ended on the signal.
constexpr std::chrono::microseconds long_step = 30s;

TEST(WakeSignal, ARaiseEndsTheStepOfTheSleepThatWatchesIt)
{
    wake_signal signal;
    real_sleeper sleep;
    EXPECT_FALSE(sleep.sleep_until_raised(1ms, signal, 0)) << "no raise: the whole step";

    std::thread device([&] {
        std::this_thread::sleep_for(5ms);
        signal.raise();
    });
    EXPECT_TRUE(sleep.sleep_until_raised(long_step, signal, 0)) << "raised during the step";
    device.join();
    EXPECT_EQ(signal.count(), 1u);

    EXPECT_TRUE(sleep.sleep_until_raised(long_step, signal, 0)) << "raised before the step";
    EXPECT_FALSE(sleep.sleep_until_raised(1ms, signal, 1)) << "a raise the sleeper has seen does not end a step";
    EXPECT_FALSE(sleep.sleep_until_raised(1ms, signal, 1)) << "nor the next";
}

TEST(WakeSignal, AStepAfterOneTheSignalEndedLastsItsWholeTime)
{
    // The timer of a step that the signal ended may go off afterwards; the
    // next step must not end on it.
    wake_signal signal;
    real_sleeper sleep;
    std::thread device([&] {
        std::this_thread::sleep_for(5ms);
        signal.raise();
    });
    while (!sleep.sleep_until_raised(200ms, signal, 0)) {
    }
    device.join();
    std::this_thread::sleep_for(300ms);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleep.sleep_until_raised(100ms, signal, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "the step ended on the earlier step's timer";
}

TEST(WakeSignal, StepsTakenInOneSleepEndOnTheSignal)
{
    wake_signal signal;
    real_sleeper sleep;
    EXPECT_EQ(sleep.sleep_steps_until_raised(1ms, 3, signal, 0), 3) << "no raise: every step";

    std::thread device([&] {
        std::this_thread::sleep_for(5ms);
        signal.raise();
    });
    EXPECT_LT(sleep.sleep_steps_until_raised(1ms, 30000, signal, 0), 30000) << "raised during the steps";
    device.join();
    EXPECT_EQ(sleep.sleep_steps_until_raised(1ms, 30000, signal, 0), 0) << "raised before them";
}

TEST(WakeSignal, AnUpdatesGuardPassesTheStepOnToItsSleeper)
{
    wake_signal signal;
    real_sleeper inner;
    update_guard guard(inner, std::nullopt, nullptr);
    std::thread device([&] {
        std::this_thread::sleep_for(5ms);
        signal.raise();
    });
    EXPECT_TRUE(guard.sleep_until_raised(long_step, signal, 0));
    device.join();

    update_guard limited(inner, 20ms, nullptr);
    EXPECT_THROW(limited.sleep_until_raised(long_step, signal, 1), update_cut_short)
        << "a step unanswered until the time limit ends the update there";
}

} // namespace
} // namespace zt461k
