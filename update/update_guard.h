// What may end one dongle's update early, besides the dongle: its time limit
// (--timeout) and, among several updates side by side, a stop for all of them.
// Every wait of the update sequence is a sleep, so the guard stands between
// the sequence and its sleeper and ends the update at the next sleep by
// throwing. The sequence sleeps only while it waits for the dongle, never in
// the middle of a block, so no block is ever cut short by it.
#pragma once

#include "sleeper.h"
#include "transfer_interrupt.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zt461k {

// The update ended early; what() is its last line.
class update_cut_short : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Timed out: the update did not finish within 30 s"
std::string timeout_line(std::chrono::milliseconds limit);

class update_guard final : public sleeper, public transfer_interrupt {
public:
    using clock = std::chrono::steady_clock;
    using clock_function = std::function<clock::time_point()>;

    // `limit`: none for no time limit, counted from now. `stop`: none, or the
    // stop shared by updates side by side, which the caller holds already.
    // `now`: none, the inner sleeper's clock.
    update_guard(sleeper& inner, std::optional<std::chrono::milliseconds> limit, const transfer_interrupt* stop,
                 clock_function now = {});

    // Sleeps on the inner sleeper, no longer than the time left; throws
    // update_cut_short once the time is up, and for a stop that came before
    // the transfer began (during the transfer, the stop is taken between
    // blocks by the transfer itself).
    void sleep_for(std::chrono::microseconds duration) override;
    // The same for a step of a wait, which the inner sleeper ends on the signal.
    bool sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal, std::uint64_t seen) override;
    // The steps of a wait: in one sleep of the inner sleeper, no longer than
    // the time left; one step at a time only while a shared stop may end the
    // update at the next step, before the transfer.
    int sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                 std::uint64_t seen) override;
    clock::time_point now() const override { return now_(); }

    // The update waits for its dongle first: the time limit counts from the
    // dongle's arrival, limit_from_now(), instead of from the start.
    void limit_from_arrival() { deadline_.reset(); }
    // The time limit counts from now.
    void limit_from_now();

    // The transfer begins; the shared stop is held by its owner already.
    void hold() override { transferring_ = true; }
    bool requested() const override { return stop_ != nullptr && stop_->requested(); }

private:
    void check() const;
    std::chrono::microseconds within_limit(std::chrono::microseconds duration) const;

    sleeper& inner_;
    std::optional<std::chrono::milliseconds> limit_;
    std::optional<clock::time_point> deadline_;
    const transfer_interrupt* stop_;
    clock_function now_;
    bool transferring_ = false;
};

} // namespace zt461k
