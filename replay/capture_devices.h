// The devices of a USB capture as its transfers show them: each attachment
// at a (bus, address) a device of its own, its descriptors as enumeration
// read them, and the HID reports that passed to and from it.
#pragma once

#include "input_reports.h"
#include "recorded_session.h"
#include "usb_descriptors.h"
#include "usb_transfer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace zt461k::replay {

struct captured_device {
    std::uint16_t bus = 0;
    std::uint16_t address = 0;
    std::optional<usb_ids> ids;
    usb_configuration configuration;
    std::map<int, std::vector<std::uint8_t>> output_reports; // by interface, from its HID report descriptor
    std::map<int, input_report_sizes> input_reports;         // the same
    std::size_t first_packet = 0;
    std::uint64_t first_time_us = 0;
    std::size_t last_packet = 0; // the packet it was last seen in, or the one that said it is gone
    std::uint64_t last_time_us = 0;
    bool gone = false;
    bool speaks_protocol = false; // a report with one of the dongle's report IDs passed
};

struct captured_report {
    std::size_t device = 0; // index into the devices
    record_kind kind = record_kind::host_to_device;
    int interface = -1;
    std::vector<std::uint8_t> report;
    std::size_t packet = 0;
    std::uint64_t time_us = 0;
};

class capture_devices {
public:
    // Takes the transfer record of packet `packet`. False when the record is
    // one that a device or a report is read from, and it is cut short.
    bool take(const usb_transfer& transfer, std::size_t packet, std::uint64_t time_us);

    const std::vector<captured_device>& devices() const { return devices_; }
    const std::vector<captured_report>& reports() const { return reports_; }

private:
    struct control_request {
        std::size_t device = 0;
        std::array<std::uint8_t, 8> setup{};
    };

    std::size_t device_at(std::uint16_t bus, std::uint16_t address, std::size_t packet, std::uint64_t time_us);
    std::size_t attach(std::uint16_t bus, std::uint16_t address, std::size_t packet, std::uint64_t time_us);
    bool take_control(const usb_transfer& transfer, std::size_t device, std::size_t packet, std::uint64_t time_us);
    bool take_interrupt(const usb_transfer& transfer, std::size_t device, std::size_t packet, std::uint64_t time_us);
    void add_report(std::size_t device, record_kind kind, int interface, std::span<const std::uint8_t> report,
                    std::size_t packet, std::uint64_t time_us);

    std::vector<captured_device> devices_;
    std::vector<captured_report> reports_;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::size_t> attached_; // (bus, address) -> device
    std::map<std::uint64_t, control_request> requests_;                       // by URB, until completed
};

} // namespace zt461k::replay
