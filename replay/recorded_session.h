// What a recorded update says the dongle was: its devices as enumeration saw
// them, and every report that passed, in the order it passed. Built from the
// tool's own trace or from a USB capture of a real dongle (usbmon, USBPcap),
// and played back by the replay's port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt461k::replay {

struct recorded_interface {
    int number = -1;                          // the USB interface number; -1 where the record does not tell
    std::vector<std::uint8_t> output_reports; // report IDs of its output reports, as enumeration would tell them
    std::string path;         // as the recorded host's HID layer named it; empty where the record does not tell
    std::string open_refusal; // the system's reason where it refused the host an open; empty where it did not
    bool refused_for_permission = false; // the refusal was for lack of permission (a root-only node)
};

// One attachment of a device: a dongle in normal operation, or its bootloader
// after the switch. A re-enumeration is a new device at the same location.
struct recorded_device {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string location; // where it was plugged in; empty where the record does not tell
    std::vector<recorded_interface> interfaces;
};

enum class record_kind {
    arrival,        // devices[device] appears (enumeration lists it from here on)
    departure,      // devices[device] goes away
    host_to_device, // an output report the host wrote
    device_to_host, // an input report the device sent
};

struct session_record {
    record_kind kind = record_kind::arrival;
    std::uint64_t time_us = 0;        // from the start of the record
    std::size_t device = 0;           // index into recorded_session::devices
    int interface = -1;               // the interface number the report passed on; -1 for arrivals and departures
    std::vector<std::uint8_t> report; // report ID first; empty for arrivals and departures
    std::size_t source_index = 0;     // the packet's number in the file (1 = first), for messages
    // For an arrival or departure that an enumeration of the host saw: which
    // of the run's enumerations (1 = first) it was; 0 where the record does
    // not tell.
    std::size_t look = 0;
    // For a device report that the trace places in the host's wait: after
    // how many of the wait's polls (counted from the host's last write to
    // the dongle) it came. None where the record does not tell: it comes at
    // its time.
    std::optional<std::uint64_t> polls;
};

struct recorded_session {
    std::vector<recorded_device> devices;
    std::vector<session_record> records; // in the order they happened
    // How the recorded host's run ended: by itself (the trace says so), or
    // stopped by a signal; a record that says neither ends where the host
    // was killed or the file was cut (a USB capture: where it was stopped).
    bool ended = false;
    bool stopped_by_signal = false;
    std::uint64_t stop_polls = 0; // the polls of its wait since its last write, where the trace tells them
};

} // namespace zt461k::replay
