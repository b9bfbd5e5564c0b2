// A sleeper whose wait steps last 30 s of real time unless the signal they
// watch ends them, so that a wait which ends soon ended on its frame. Each
// step's outcome is kept; sleep_for() is not a wait's step and fails the test.
#pragma once

#include "sleeper.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zt461k::testing {

class stretched_sleeper final : public sleeper {
public:
    void sleep_for(std::chrono::microseconds) override { ADD_FAILURE() << "a wait's step watches the receive state"; }
    bool sleep_until_raised(std::chrono::microseconds d, const wake_signal& signal, std::uint64_t seen) override
    {
        if (on_step)
            on_step();
        const bool raised = inner_.sleep_until_raised(d * 30000, signal, seen);
        ended_by_signal.push_back(raised);
        return raised;
    }
    // Runs as each step begins.
    std::function<void()> on_step;
    std::vector<bool> ended_by_signal;

private:
    real_sleeper inner_;
};

} // namespace zt461k::testing
