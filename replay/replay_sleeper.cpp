/*
 * Runs each wait on the inner sleeper and reports it to the port: poll(false) as a wait begins,
 * poll(true) when a step runs out without the signal. Timed waits share the deadline end_, so
 * those that time out in a row add up without drift, while fresh_ makes the next one start from
 * the current time.
 */
#include "replay_sleeper.h"

namespace zt461k::replay {

replay_sleeper::replay_sleeper(replay_port& port, std::unique_ptr<sleeper> inner)
    : port_(port), inner_(std::move(inner))
{
}

void replay_sleeper::look(bool step)
{
    port_.poll(step);
}

void replay_sleeper::sleep_for(std::chrono::microseconds duration)
{
    look(false);
    fresh_ = true;
    inner_->sleep_for(duration);
}

bool replay_sleeper::step(const wake_signal& signal, std::uint64_t seen)
{
    if (signal.count() > seen)
        return true;
    // Rounded up, so that a remainder under one microsecond still waits.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(end_ - clock::now());
    // Behind the schedule (a loaded machine): the step has passed already.
    if (left.count() > 0 && inner_->sleep_until_raised(left, signal, seen))
        return true;
    look(true);
    return false;
}

bool replay_sleeper::sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal,
                                        std::uint64_t seen)
{
    look(false);
    // Two 10 ms waits that time out in a row end 20 ms after the first began, even if the second
    // is entered at 13 ms.
    end_ = (fresh_ ? clock::now() : end_) + duration;
    const bool raised = step(signal, seen);
    fresh_ = raised; // the next wait keeps a schedule of its own
    return raised;
}

int replay_sleeper::sleep_steps_until_raised(std::chrono::microseconds step_length, int steps,
                                             const wake_signal& signal, std::uint64_t seen)
{
    look(false);
    end_ = clock::now();
    fresh_ = true;
    for (int passed = 0; passed < steps; ++passed) {
        end_ += step_length;
        if (step(signal, seen))
            return passed;
    }
    return steps;
}

} // namespace zt461k::replay
