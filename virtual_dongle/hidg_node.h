// One interface of the USB gadget: its /dev/hidgN, where the host's output
// reports arrive and the dongle's input reports go out.
#pragma once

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

} // namespace zt461k::uhid
