#include "trace_session.h"

#include "session_trace.h"
#include "usbpcap_header.h"
#include "usbpcap_packet.h"

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace zt461k::replay {

namespace {

// One interface as the trace's events name it: "PATH (interface N)" or
// "PATH (interface N, location LOCATION)".
struct named_interface {
    std::string path;
    int number = -1;
    std::string location;
};

template <typename T> bool parse_integer(std::string_view text, T& out, int base = 10)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Reads a named interface at the start of `text` and takes it off. A
// location may hold parentheses of its own (Windows names the ports
// "PCIROOT(0)#PCI(1400)#..."): it ends at the one that closes the name's.
std::optional<named_interface> take_interface(std::string_view& text)
{
    constexpr std::string_view opening = " (interface ";
    const std::size_t at = text.find(opening);
    if (at == std::string_view::npos)
        return std::nullopt;
    named_interface named;
    named.path = std::string(text.substr(0, at));
    std::string_view rest = text.substr(at + opening.size());
    const std::size_t number_end = rest.find_first_of(",)");
    if (number_end == std::string_view::npos || !parse_integer(rest.substr(0, number_end), named.number))
        return std::nullopt;
    rest.remove_prefix(number_end);
    constexpr std::string_view location = ", location ";
    if (rest.starts_with(location)) {
        rest.remove_prefix(location.size());
        int depth = 1;
        std::size_t end = 0;
        for (; end < rest.size(); ++end) {
            if (rest[end] == '(')
                ++depth;
            else if (rest[end] == ')' && --depth == 0)
                break;
        }
        if (end == rest.size())
            return std::nullopt;
        named.location = std::string(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (!rest.starts_with(')'))
        return std::nullopt;
    rest.remove_prefix(1);
    text = rest;
    return named;
}

// "0x" and lowercase hexadecimal digits, as the trace writes an ID.
bool read_hex(std::string_view text, std::uint16_t& out)
{
    return text.starts_with("0x") && parse_integer(text.substr(2), out, 16);
}

bool take_prefix(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

class trace_reader {
public:
    session_reading finish() { return std::move(reading_); }
    bool failed() const { return !reading_.error.empty(); }

    void event(const capture_packet& packet, std::uint64_t time)
    {
        const std::optional<event_piece> piece = read_event_piece(packet.comment);
        if (!piece) {
            event(packet, time, packet.comment);
            return;
        }
        // A long event's pieces, joined and read as the first one's packet.
        if (piece->number == 1) {
            joined_ = std::string(piece->text);
            joined_from_ = packet;
            joined_time_ = time;
        } else if (piece->number == next_piece_) {
            joined_ += piece->text;
        } else {
            fail(packet, "a piece of an event without the pieces before it");
            return;
        }
        next_piece_ = piece->number + 1;
        if (piece->number == piece->count) {
            next_piece_ = 0;
            event(joined_from_, joined_time_, joined_);
        }
    }

    void event(const capture_packet& packet, std::uint64_t time, std::string_view text)
    {
        if (take_prefix(text, "enumerated "))
            listing(packet, time, text);
        else if (take_prefix(text, "opened "))
            opened(packet, text);
        else if (take_prefix(text, "output reports of "))
            output_reports(packet, text);
        else if (take_prefix(text, "disconnected "))
            disconnected(packet, time, text);
        else if (take_prefix(text, "open refused for lack of permission: "))
            refused(packet, text, true);
        else if (take_prefix(text, "open refused: "))
            refused(packet, text, false);
        else if (take_prefix(text, "USB device "))
            polls(packet, text);
        else if (take_prefix(text, "stopped by a signal"))
            stopped(packet, text);
        else if (take_prefix(text, "exit status "))
            reading_.session.ended = true;
        // Closes, failed opens and writes, and the exit status change nothing
        // the replay plays.
    }

    void report(const capture_packet& packet, std::uint64_t time)
    {
        const usb_transfer_reading reading = read_usbpcap_packet(packet.data);
        if (!reading.transfer || reading.transfer->type != usb_transfer_type::interrupt || reading.transfer->data_cut) {
            fail(packet, "not a USB interrupt transfer in the trace's form");
            return;
        }
        const usb_transfer& t = *reading.transfer;
        const auto device = usb_devices_.find(t.address);
        if (device == usb_devices_.end()) {
            fail(packet, "a report of USB device " + std::to_string(t.address) + ", which no open in the trace names");
            return;
        }
        session_record record;
        // The trace writes each report the host sent as a submission and each
        // it received as a completion.
        record.kind = t.completion ? record_kind::device_to_host : record_kind::host_to_device;
        record.time_us = time;
        record.device = device->second;
        record.interface = (t.endpoint & 0x0F) - 1;
        record.report.assign(t.data.begin(), t.data.end());
        record.source_index = packet.number;
        if (t.completion) {
            const auto marked = polls_.find({t.address, record.interface});
            if (marked != polls_.end()) {
                record.polls = marked->second;
                polls_.erase(marked);
            }
        }
        reading_.session.records.push_back(std::move(record));
    }

private:
    using device_key = std::tuple<std::string, std::uint16_t, std::uint16_t>; // place, VID, PID

    void fail(const capture_packet& packet, const std::string& why)
    {
        if (reading_.error.empty())
            reading_.error = "packet " + std::to_string(packet.number) + ": " + why;
    }

    void add_record(record_kind kind, std::size_t device, std::uint64_t time, const capture_packet& packet,
                    std::size_t look = 0)
    {
        session_record record;
        record.kind = kind;
        record.time_us = time;
        record.device = device;
        record.source_index = packet.number;
        record.look = look;
        reading_.session.records.push_back(std::move(record));
    }

    void depart(std::map<device_key, std::size_t>::iterator at, std::uint64_t time, const capture_packet& packet,
                std::size_t look = 0)
    {
        add_record(record_kind::departure, at->second, time, packet, look);
        present_.erase(at);
    }

    // "0x145f:0x2f3: none", or the interfaces listed for the IDs. A dongle
    // is a place (its location, or the path where there is none) with IDs:
    // each one that the list has and the last one had not arrives, each one
    // it no longer has departs, and a dongle that arrives at a location
    // takes it from any dongle there under other IDs (the switch).
    void listing(const capture_packet& packet, std::uint64_t time, std::string_view text)
    {
        std::uint16_t vid = 0;
        std::uint16_t pid = 0;
        const std::size_t colon = text.find(':');
        const std::size_t second = colon == std::string_view::npos ? colon : text.find(':', colon + 1);
        if (second == std::string_view::npos || !read_hex(text.substr(0, colon), vid) ||
            !read_hex(text.substr(colon + 1, second - colon - 1), pid)) {
            fail(packet, "an enumeration event the replay cannot read");
            return;
        }
        text.remove_prefix(second + 1);
        // "; look N" at the end: which of the run's enumerations this was (a
        // trace written before it was counted has none).
        look_ = 0;
        const std::size_t suffix = text.rfind("; look ");
        if (suffix != std::string_view::npos && parse_integer(text.substr(suffix + 7), look_))
            text = text.substr(0, suffix);
        std::map<device_key, recorded_device> listed;
        if (text != " none") {
            while (!text.empty()) {
                if (!take_prefix(text, " ")) {
                    fail(packet, "an enumeration event the replay cannot read");
                    return;
                }
                const std::optional<named_interface> named = take_interface(text);
                if (!named) {
                    fail(packet, "an enumeration event the replay cannot read");
                    return;
                }
                recorded_device& d = listed[{named->location.empty() ? named->path : named->location, vid, pid}];
                d.vendor_id = vid;
                d.product_id = pid;
                d.location = named->location;
                recorded_interface i;
                i.number = named->number;
                i.path = named->path;
                d.interfaces.push_back(std::move(i));
            }
        }
        for (auto it = present_.begin(); it != present_.end();) {
            const auto& [place, v, p] = it->first;
            const auto now = listed.find(it->first);
            const bool same = now != listed.end() && paths_of(now->second) == paths_of(device(it->second));
            if (v == vid && p == pid && !same)
                depart(it++, time, packet, look_);
            else
                ++it;
        }
        // One pass over what is present, however long the list: an event may
        // list thousands of interfaces.
        std::set<std::string> taken; // the locations of the devices that arrive
        for (const auto& [key, d] : listed)
            if (present_.count(key) == 0 && !d.location.empty())
                taken.insert(d.location);
        for (auto it = present_.begin(); it != present_.end();) {
            if (taken.count(device(it->second).location) != 0)
                depart(it++, time, packet, look_);
            else
                ++it;
        }
        for (auto& [key, d] : listed) {
            if (present_.count(key) != 0)
                continue;
            present_[key] = reading_.session.devices.size();
            add_record(record_kind::arrival, reading_.session.devices.size(), time, packet, look_);
            reading_.session.devices.push_back(std::move(d));
        }
    }

    static std::vector<std::string> paths_of(const recorded_device& d)
    {
        std::vector<std::string> paths;
        for (const recorded_interface& i : d.interfaces)
            paths.push_back(i.path);
        return paths;
    }

    recorded_device& device(std::size_t index) { return reading_.session.devices[index]; }

    // The present device and interface of a named interface.
    std::optional<std::pair<std::size_t, std::size_t>> find(const named_interface& named)
    {
        for (const auto& [key, index] : present_) {
            const recorded_device& d = device(index);
            for (std::size_t i = 0; i < d.interfaces.size(); ++i)
                if (d.interfaces[i].path == named.path && d.interfaces[i].number == named.number &&
                    d.location == named.location)
                    return std::pair{index, i};
        }
        return std::nullopt;
    }

    // "PATH (...) as USB device N": the device number its reports carry.
    void opened(const capture_packet& packet, std::string_view text)
    {
        const std::optional<named_interface> named = take_interface(text);
        std::uint16_t usb_device = 0;
        if (!named || !take_prefix(text, " as USB device ") || !parse_integer(text, usb_device)) {
            fail(packet, "an open event the replay cannot read");
            return;
        }
        const auto found = find(*named);
        if (!found) {
            fail(packet, "an open of " + named->path + ", which no enumeration before it listed");
            return;
        }
        usb_devices_[usb_device] = found->first;
    }

    // "PATH (...): 0x1 0x4f", or ": none".
    void output_reports(const capture_packet& packet, std::string_view text)
    {
        const std::optional<named_interface> named = take_interface(text);
        const auto found = named ? find(*named) : std::nullopt;
        if (!found || !take_prefix(text, ":")) {
            fail(packet, "an output report event the replay cannot read");
            return;
        }
        std::vector<std::uint8_t> ids;
        if (text != " none") {
            while (!text.empty()) {
                const std::size_t end = text.find(' ', 1);
                const std::string_view word = text.substr(0, end);
                std::uint8_t id = 0;
                if (!word.starts_with(" 0x") || !parse_integer(word.substr(3), id, 16)) {
                    fail(packet, "an output report event the replay cannot read");
                    return;
                }
                ids.push_back(id);
                text.remove_prefix(word.size());
            }
        }
        device(found->first).interfaces[found->second].output_reports = std::move(ids);
    }

    // "PATH (...): REASON".
    void refused(const capture_packet& packet, std::string_view text, bool permission)
    {
        const std::optional<named_interface> named = take_interface(text);
        const auto found = named ? find(*named) : std::nullopt;
        if (!found || !take_prefix(text, ": ")) {
            fail(packet, "a refused open the replay cannot read");
            return;
        }
        recorded_interface& i = device(found->first).interfaces[found->second];
        i.open_refusal = std::string(text);
        i.refused_for_permission = permission;
    }

    // "USB device N interface I: next report after P polls": where the host's
    // wait was when the next report from there came.
    void polls(const capture_packet& packet, std::string_view text)
    {
        std::uint16_t usb_device = 0;
        int interface = 0;
        std::uint64_t count = 0;
        const std::size_t space = text.find(' ');
        const std::size_t colon = text.find(": next report after ");
        constexpr std::string_view unit = " polls";
        if (space == std::string_view::npos || colon == std::string_view::npos || colon < space ||
            !parse_integer(text.substr(0, space), usb_device) || !text.substr(space).starts_with(" interface ") ||
            !parse_integer(text.substr(space + 11, colon - space - 11), interface) || !text.ends_with(unit) ||
            !parse_integer(text.substr(colon + 20, text.size() - colon - 20 - unit.size()), count)) {
            fail(packet, "a poll count the replay cannot read");
            return;
        }
        polls_[{usb_device, interface}] = count;
    }

    // "stopped by a signal", or "... after N polls" of the wait the run was in.
    void stopped(const capture_packet& packet, std::string_view text)
    {
        reading_.session.stopped_by_signal = true;
        constexpr std::string_view unit = " polls";
        if (text.empty())
            return;
        if (!take_prefix(text, " after ") || !text.ends_with(unit) ||
            !parse_integer(text.substr(0, text.size() - unit.size()), reading_.session.stop_polls))
            fail(packet, "a stop event the replay cannot read");
    }

    void disconnected(const capture_packet& packet, std::uint64_t time, std::string_view text)
    {
        const std::optional<named_interface> named = take_interface(text);
        const auto found = named ? find(*named) : std::nullopt;
        if (!found)
            return; // gone already
        // The tool notices a vanished device only when it next looks, after
        // a wait that found no answer: the device went away at some moment
        // after the record before, and goes away there in the replay, so that
        // the replayed tool notices it at the same look.
        const auto& records = reading_.session.records;
        const std::uint64_t gone = records.empty() ? time : records.back().time_us;
        for (auto it = present_.begin(); it != present_.end(); ++it)
            if (it->second == found->first) {
                depart(it, gone, packet);
                return;
            }
    }

    session_reading reading_;
    std::map<device_key, std::size_t> present_;
    std::map<std::uint16_t, std::size_t> usb_devices_; // the trace's USB device number to its device
    std::size_t look_ = 0;                             // of the enumeration being read
    std::string joined_;                               // the pieces of a long event so far
    capture_packet joined_from_;
    std::uint64_t joined_time_ = 0;
    std::size_t next_piece_ = 0;
    // The poll count for the next report from a USB device's interface.
    std::map<std::pair<std::uint16_t, int>, std::uint64_t> polls_;
};

} // namespace

session_reading session_from_trace(std::span<const capture_packet> packets)
{
    trace_reader reader;
    const std::uint64_t start = packets.empty() ? 0 : packets.front().time_us;
    std::uint64_t last = start;
    for (const capture_packet& packet : packets) {
        if (packet.time_us < last) {
            session_reading out_of_order;
            out_of_order.error = "packet " + std::to_string(packet.number) +
                                 " is earlier than the one before it: the records are out of order";
            return out_of_order;
        }
        last = packet.time_us;
        if (packet.link_type == linktype_wireshark_upper_pdu)
            reader.event(packet, packet.time_us - start);
        else if (packet.link_type == linktype_usbpcap)
            reader.report(packet, packet.time_us - start);
        if (reader.failed())
            break;
    }
    return reader.finish();
}

} // namespace zt461k::replay
