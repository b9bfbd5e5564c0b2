// One kernel HID device made from user space through /dev/uhid: the kernel
// binds its HID driver to it, hidraw gives it a node, and every output report
// a program writes to that node comes back here as an event.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt461k::uhid {

class uhid_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the kernel is told of the device it creates.
struct device_description {
    std::string name;
    std::string phys; // shown as HID_PHYS in sysfs: where the host sees the device plugged in
    std::string uniq; // shown as HID_UNIQ (the serial number); lets the creator find its node
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

// What the kernel told the device. Output reports carry their report ID in
// data[0]; other kinds carry no data. `started` comes once a driver has bound.
struct host_event {
    enum class kind { output, opened, closed, started, other };
    kind type = kind::other;
    std::vector<std::uint8_t> data;
};

class uhid_device {
public:
    // Creates the device on the USB bus; throws uhid_error when /dev/uhid is
    // missing or the kernel refuses the descriptor.
    uhid_device(const device_description& identity, std::span<const std::uint8_t> report_descriptor);
    // Destroys the device: its hidraw node goes away and open handles fail.
    ~uhid_device();

    uhid_device(const uhid_device&) = delete;
    uhid_device& operator=(const uhid_device&) = delete;

    // For poll(): readable while events are queued.
    int fd() const { return fd_; }

    // Takes every event queued so far without blocking. The kernel keeps only
    // a few dozen per device and drops the rest silently, so callers drain
    // the queue each time poll() reports it readable.
    std::vector<host_event> drain();

    // Sends one input report (report ID first) to the host.
    void send_input(std::span<const std::uint8_t> report);

private:
    void write_event(const void* event, std::size_t size);
    int fd_ = -1;
};

} // namespace zt461k::uhid
