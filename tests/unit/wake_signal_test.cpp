#include "sleeper.h"
#include "update_guard.h"
#include "wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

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

// A device read by the thread that waits: each fetch waits out its time (or
// none) unless input is due, which it hands on by raising the signal.
class fake_source final : public wake_source {
public:
    explicit fake_source(wake_signal& signal) : signal_(signal) {}

    fetched fetch(std::chrono::microseconds duration) override
    {
        threads.push_back(std::this_thread::get_id());
        durations.push_back(duration);
        if (fetches_left_gone-- == 0)
            return fetched::gone;
        if (pending > 0) {
            --pending;
            signal_.raise();
            return fetched::input;
        }
        if (inputs_after-- == 0) {
            signal_.raise();
            return fetched::input;
        }
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(duration, 2ms));
        return fetched::nothing;
    }

    int pending = 0;            // there before the fetch, handed on without waiting
    int inputs_after = -1;      // input at the fetch after this many more (-1: never)
    int fetches_left_gone = -1; // gone at the fetch after this many more (-1: never)
    std::vector<std::thread::id> threads;
    std::vector<std::chrono::microseconds> durations;

private:
    wake_signal& signal_;
};

TEST(WakeSignalSource, TheWaitingThreadFetchesUntilTheInputIsThere)
{
    wake_signal signal;
    const auto source = std::make_shared<fake_source>(signal);
    signal.fetch_from(source);
    real_sleeper sleep;

    source->inputs_after = 3;
    EXPECT_TRUE(sleep.sleep_until_raised(long_step, signal, 0));
    ASSERT_EQ(source->threads.size(), 4u) << "three fetches without input, the fourth brings it";
    for (const std::thread::id id : source->threads)
        EXPECT_EQ(id, std::this_thread::get_id()) << "fetched by another thread";
    for (std::size_t i = 1; i < source->durations.size(); ++i)
        EXPECT_LE(source->durations[i], source->durations[i - 1]) << "each fetch waits at most for what is left";
    EXPECT_LE(source->durations.front(), long_step);

    // Nothing comes: the wait ends at its time, every fetch within it.
    source->durations.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sleep.sleep_until_raised(20ms, signal, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    ASSERT_FALSE(source->durations.empty());
    EXPECT_LE(source->durations.front(), 20ms);
    EXPECT_EQ(sleep.sleep_steps_until_raised(1ms, 5, signal, 1), 5) << "steps in one sleep, none answered";
}

TEST(WakeSignalSource, APendingInputIsHandedOnBeforeAWaitIsArmed)
{
    wake_signal signal;
    const auto source = std::make_shared<fake_source>(signal);
    signal.fetch_from(source);
    source->pending = 2;
    signal.fetch_pending();
    EXPECT_EQ(signal.count(), 2u) << "both that were there";
    EXPECT_EQ(source->durations.size(), 3u) << "and one look that found nothing, without waiting";
    for (const auto d : source->durations)
        EXPECT_EQ(d.count(), 0);
}

TEST(WakeSignalSource, AGoneSourceLeavesTheWaitToARaiseByAnotherThread)
{
    wake_signal signal;
    real_sleeper sleep;
    auto source = std::make_shared<fake_source>(signal);
    signal.fetch_from(source);

    // The device went away mid-wait; a raise from elsewhere still ends it.
    source->fetches_left_gone = 1;
    std::thread other([&] {
        std::this_thread::sleep_for(20ms);
        signal.raise();
    });
    EXPECT_TRUE(sleep.sleep_until_raised(long_step, signal, 0));
    other.join();
    EXPECT_EQ(source->threads.size(), 2u) << "no fetch once it was gone";

    // The handle closed: its source is gone with it, and waits sleep.
    source.reset();
    EXPECT_FALSE(signal.has_source());
    std::thread later([&] {
        std::this_thread::sleep_for(20ms);
        signal.raise();
    });
    EXPECT_TRUE(sleep.sleep_until_raised(long_step, signal, 1));
    later.join();
    signal.fetch_pending();
    EXPECT_EQ(signal.count(), 2u);
}

} // namespace
} // namespace zt461k
