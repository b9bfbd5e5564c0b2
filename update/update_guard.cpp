#include "update_guard.h"

#include "seconds_text.h"

#include <algorithm>

namespace zt461k {

std::string timeout_line(std::chrono::milliseconds limit)
{
    return "Timed out: the update did not finish within " + seconds_text(limit) + " s";
}

update_guard::update_guard(sleeper& inner, std::optional<std::chrono::milliseconds> limit,
                           const transfer_interrupt* stop, clock_function now)
    : inner_(inner), limit_(limit), stop_(stop), now_(std::move(now))
{
    if (!now_)
        now_ = [&inner] { return inner.now(); };
    if (limit_)
        deadline_ = now_() + *limit_;
}

void update_guard::limit_from_now()
{
    if (limit_)
        deadline_ = now_() + *limit_;
}

void update_guard::check() const
{
    if (deadline_ && now_() >= *deadline_)
        throw update_cut_short(timeout_line(*limit_));
    if (!transferring_ && requested())
        throw update_cut_short("OTA interrupted: the update is incomplete, run the tool again");
}

std::chrono::microseconds update_guard::within_limit(std::chrono::microseconds duration) const
{
    if (!deadline_)
        return duration;
    const auto left = std::chrono::ceil<std::chrono::microseconds>(*deadline_ - now_());
    return std::min(duration, std::max(left, std::chrono::microseconds(0)));
}

void update_guard::sleep_for(std::chrono::microseconds duration)
{
    check();
    inner_.sleep_for(within_limit(duration));
    check();
}

bool update_guard::sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal, std::uint64_t seen)
{
    check();
    const bool raised = inner_.sleep_until_raised(within_limit(duration), signal, seen);
    check();
    return raised;
}

int update_guard::sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                           std::uint64_t seen)
{
    // A shared stop ends the update at the next step until the transfer
    // begins: one step at a time until then.
    if ((stop_ != nullptr && !transferring_) || step.count() <= 0)
        return sleeper::sleep_steps_until_raised(step, steps, signal, seen);
    check();
    // As many steps as the time left holds, the last one cut short as
    // sleep_until_raised() cuts it; the check after ends the update there.
    const auto left = within_limit(step * steps);
    const int allowed = std::clamp(static_cast<int>((left + step - std::chrono::microseconds(1)) / step), 1, steps);
    const int passed = inner_.sleep_steps_until_raised(step, allowed, signal, seen);
    check();
    return passed;
}

} // namespace zt461k
