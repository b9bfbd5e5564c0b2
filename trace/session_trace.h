// The trace of one run (--trace FILE): the reports on the HID seam as USB
// interrupt transfers on one interface of the capture, and the events around
// them (enumerations, opens and closes, the outcome) as text on a second.
#pragma once

#include "hid_port.h"
#include "pcapng_writer.h"
#include "trace_events.h"
#include "usbpcap_header.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace zt461k {

// The capture's interfaces, in the order the trace describes them.
inline constexpr std::uint32_t trace_usb_interface = 0;
inline constexpr std::uint32_t trace_event_interface = 1;
// Events are Wireshark's exported PDUs handed to its plain-text dissector, so
// that the packet list shows them as text; each also carries its text as the
// packet's comment, which every pcapng reader keeps.
inline constexpr std::uint32_t linktype_wireshark_upper_pdu = 252;

// The most bytes of an event's text in one packet: a longer one is written
// in pieces (event_piece).
inline constexpr std::size_t event_piece_bytes = 60000;

class session_trace {
public:
    session_trace(const std::filesystem::path& path, std::string_view application);
    // The same written to `write` in place of a file.
    session_trace(background_writer::sink write, std::string_view application);

    bool ok() const { return writer_.ok(); }
    const std::string& open_error() const { return writer_.open_error(); }
    // Waits until every record so far is written, or could not be.
    void flush() { writer_.flush(); }
    std::string write_error() const { return writer_.write_error(); }

    // The USB device number of an interface: one per dongle at its place and
    // with its IDs, so that a dongle's interfaces share it and its bootloader
    // gets a number of its own, as USB gives it a new address.
    std::uint16_t device_of(const hid_interface_info& info);

    // One report, report ID first, as the seam carries it. Interface N's
    // endpoints are numbered N + 1, IN with bit 7 set: the seam does not tell
    // the real ones.
    void report(std::uint16_t device, int interface_number, usb_direction direction,
                std::span<const std::uint8_t> report);

    void event(std::string_view text);
    void event(const trace_event& e) { event(format_event(e)); }

private:
    void describe_interfaces();

    pcapng_writer writer_;
    std::mutex mutex_;
    std::uint64_t next_irp_ = 1;
    std::map<std::tuple<std::string, std::uint16_t, std::uint16_t>, std::uint16_t> devices_;
};

} // namespace zt461k
