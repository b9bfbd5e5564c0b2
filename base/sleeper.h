// All waiting in the tool is done by sleeping. The sleeps go through this seam
// so that tests can shorten the long pauses of the update sequence.
#pragma once

#include <chrono>
#include <thread>

namespace zt461k {

class sleeper {
public:
    virtual ~sleeper() = default;
    virtual void sleep_for(std::chrono::microseconds duration) = 0;
};

class real_sleeper final : public sleeper {
public:
    void sleep_for(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace zt461k
