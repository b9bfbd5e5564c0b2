// One interface of the USB gadget: its /dev/hidgN, where the host's output
// reports arrive and the dongle's input reports go out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace zt461k::uhid {

class hidg_node {
public:
    // Opens the node without blocking; throws gadget_error.
    explicit hidg_node(const std::filesystem::path& path);
    ~hidg_node();
    hidg_node(const hidg_node&) = delete;
    hidg_node& operator=(const hidg_node&) = delete;

    // For poll(): readable while a host report waits, writable once the last
    // input report has been taken by the host.
    int fd() const { return fd_; }

    // The next host report (report ID first); none while none waits.
    std::optional<std::vector<std::uint8_t>> read_report();

    // Queues one input report; false while the last one has not been taken.
    // A report for an endpoint the host has not enabled is dropped, as a
    // device's report is while it is not configured.
    bool write_report(std::span<const std::uint8_t> report);

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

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
