// The events of a trace, each kind with the one text it is written as and
// read back from: the trace's writer formats them, the replay parses them,
// and Wireshark's dissector of the trace reads the same words.
#pragma once

#include "hid_port.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zt461k {

// An interface as the events name it: "PATH (interface N)" or
// "PATH (interface N, location LOCATION)", the texts escaped as written.
struct traced_interface {
    std::string path;
    int number = -1;
    std::string location;
    bool operator==(const traced_interface&) const = default;
};
traced_interface traced_interface_of(const hid_interface_info& info);

// "enumerated 0x145f:0x2f3: none; look 3", or the interfaces listed. The
// look counts the run's enumerations; a trace written before it was counted
// has none.
struct enumerated_event {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::vector<traced_interface> interfaces;
    std::optional<std::size_t> look;
    bool operator==(const enumerated_event&) const = default;
};
// "opened PATH (...) as USB device N": the device number its reports carry.
struct opened_event {
    traced_interface interface;
    std::uint16_t usb_device = 0;
    bool operator==(const opened_event&) const = default;
};
// "output reports of PATH (...): 0x1 0x4f", or ": none".
struct output_reports_event {
    traced_interface interface;
    std::vector<std::uint8_t> ids;
    bool operator==(const output_reports_event&) const = default;
};
// "closed PATH (...)".
struct closed_event {
    traced_interface interface;
    bool operator==(const closed_event&) const = default;
};
// "disconnected PATH (...)".
struct disconnected_event {
    traced_interface interface;
    bool operator==(const disconnected_event&) const = default;
};
// "open refused: PATH (...): REASON", or "open refused for lack of
// permission: ...".
struct open_refused_event {
    traced_interface interface;
    bool permission = false;
    std::string reason;
    bool operator==(const open_refused_event&) const = default;
};
// "open failed: PATH (...): REASON".
struct open_failed_event {
    traced_interface interface;
    std::string reason;
    bool operator==(const open_failed_event&) const = default;
};
// "write refused on PATH (...): REASON".
struct write_refused_event {
    traced_interface interface;
    std::string reason;
    bool operator==(const write_refused_event&) const = default;
};
// "USB device N interface I: next report after P polls": where the host's
// wait was when the next report from there came.
struct next_report_event {
    std::uint16_t usb_device = 0;
    int interface = 0;
    std::uint64_t polls = 0;
    bool operator==(const next_report_event&) const = default;
};
// "stopped by a signal", or "... after N polls" of the wait the run was in.
struct stopped_event {
    std::optional<std::uint64_t> polls;
    bool operator==(const stopped_event&) const = default;
};
// "exit status N".
struct exit_status_event {
    int status = 0;
    bool operator==(const exit_status_event&) const = default;
};

using trace_event = std::variant<enumerated_event, opened_event, output_reports_event, closed_event, disconnected_event,
                                 open_refused_event, open_failed_event, write_refused_event, next_report_event,
                                 stopped_event, exit_status_event>;

std::string format_event(const trace_event& event);

// The kind that a text begins as, whether or not the rest reads.
enum class event_kind {
    none,
    enumerated,
    opened,
    output_reports,
    closed,
    disconnected,
    open_refused,
    open_failed,
    write_refused,
    next_report,
    stopped,
    exit_status
};
struct event_reading {
    event_kind kind = event_kind::none;
    std::optional<trace_event> event; // none when the text is not of its kind's form
};
event_reading parse_event(std::string_view text);

// An event longer than a packet's comment holds (65,535 bytes: an enumeration
// of a few thousand interfaces) is written as several events in a row, each
// "[K/N] " and the next piece of its text, K counting from 1 to N; none of
// the whole events begins with '['.
struct event_piece {
    std::size_t number = 0; // from 1
    std::size_t count = 0;
    std::string_view text;
};
std::string format_event_piece(std::size_t number, std::size_t count, std::string_view text);
// The piece that `comment` is, if it is one.
std::optional<event_piece> read_event_piece(std::string_view comment);

} // namespace zt461k
