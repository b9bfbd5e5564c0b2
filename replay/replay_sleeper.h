// The sleeper the tool waits on under replay, so that the replay keeps to
// the traced run's polls.
#pragma once

#include "replay_port.h"
#include "sleeper.h"

#include <memory>

namespace zt461k::replay {

// The tool's sleeper under replay: it takes the steps of each wait one at a
// time on the inner sleeper and counts them to the replay, which delivers
// each answer at the poll of the wait the trace recorded it at, so that the
// lines are the traced run's however the machine's load stretches a step.
class replay_sleeper final : public sleeper {
public:
    replay_sleeper(replay_port& port, std::unique_ptr<sleeper> inner);

    void sleep_for(std::chrono::microseconds duration) override;
    bool sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal, std::uint64_t seen) override;
    int sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                 std::uint64_t seen) override;

private:
    using clock = std::chrono::steady_clock;

    void look(bool step);
    // One step of a wait, to `end_`: true when the signal ended it; else the
    // step is counted, and what the record has at the next poll delivered.
    bool step(const wake_signal& signal, std::uint64_t seen);

    replay_port& port_;
    std::unique_ptr<sleeper> inner_;
    // The steps keep to the clock as the tool's own sleeper counts them, so
    // that a time limit falls at the same poll; where the machine falls
    // behind, the steps that are due pass at once.
    clock::time_point end_;
    bool fresh_ = true;
};

} // namespace zt461k::replay
