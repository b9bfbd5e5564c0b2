// The pace of a full-speed dongle's endpoints, for either kind of virtual
// dongle.
#pragma once

#include <chrono>

namespace zt461k::uhid {

// At most one report per 1 ms USB frame through one endpoint, as a
// full-speed interrupt endpoint polled every frame carries; or no limit.
class frame_pacer {
public:
    using clock = std::chrono::steady_clock;
    frame_pacer(bool on, clock::time_point epoch) : on_(on), epoch_(epoch) {}

    bool may_pass(clock::time_point now) const { return !on_ || frame(now) > last_; }
    void passed(clock::time_point now) { last_ = frame(now); }
    // When may_pass() turns true.
    clock::time_point next() const { return epoch_ + std::chrono::milliseconds(last_ + 1); }

private:
    long long frame(clock::time_point now) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - epoch_).count();
    }
    bool on_;
    clock::time_point epoch_;
    long long last_ = -1;
};

} // namespace zt461k::uhid
