#include "trace_session.h"

#include "session_trace.h"
#include "trace_events.h"
#include "usbpcap_header.h"
#include "usbpcap_packet.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace zt461k::replay {

namespace {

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
        const event_reading read = parse_event(text);
        if (read.kind == event_kind::exit_status) {
            reading_.session.ended = true;
            return;
        }
        if (!read.event) {
            if (const std::string_view what = unreadable(read.kind); !what.empty())
                fail(packet, std::string(what) + " the replay cannot read");
            return;
        }
        const trace_event& e = *read.event;
        if (const auto* listed = std::get_if<enumerated_event>(&e))
            listing(packet, time, *listed);
        else if (const auto* open = std::get_if<opened_event>(&e))
            opened(packet, *open);
        else if (const auto* reports = std::get_if<output_reports_event>(&e))
            output_reports(packet, *reports);
        else if (const auto* gone = std::get_if<disconnected_event>(&e))
            disconnected(packet, time, gone->interface);
        else if (const auto* refusal = std::get_if<open_refused_event>(&e))
            refused(packet, *refusal);
        else if (const auto* next = std::get_if<next_report_event>(&e))
            polls_[{next->usb_device, next->interface}] = next->polls;
        else if (const auto* stop = std::get_if<stopped_event>(&e)) {
            reading_.session.stopped_by_signal = true;
            reading_.session.stop_polls = stop->polls.value_or(reading_.session.stop_polls);
        }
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

    // What the replay calls an event of a kind it plays whose text does not
    // read; nothing for a kind it passes over.
    static std::string_view unreadable(event_kind kind)
    {
        switch (kind) {
        case event_kind::enumerated:
            return "an enumeration event";
        case event_kind::opened:
            return "an open event";
        case event_kind::output_reports:
            return "an output report event";
        case event_kind::open_refused:
            return "a refused open";
        case event_kind::next_report:
            return "a poll count";
        case event_kind::stopped:
            return "a stop event";
        default:
            return {};
        }
    }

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
    void listing(const capture_packet& packet, std::uint64_t time, const enumerated_event& event)
    {
        const std::uint16_t vid = event.vendor_id;
        const std::uint16_t pid = event.product_id;
        look_ = event.look.value_or(0);
        std::map<device_key, recorded_device> listed;
        for (const traced_interface& named : event.interfaces) {
            recorded_device& d = listed[{named.location.empty() ? named.path : named.location, vid, pid}];
            d.vendor_id = vid;
            d.product_id = pid;
            d.location = named.location;
            recorded_interface i;
            i.number = named.number;
            i.path = named.path;
            d.interfaces.push_back(std::move(i));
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
    std::optional<std::pair<std::size_t, std::size_t>> find(const traced_interface& named)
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

    void opened(const capture_packet& packet, const opened_event& event)
    {
        const auto found = find(event.interface);
        if (!found) {
            fail(packet, "an open of " + event.interface.path + ", which no enumeration before it listed");
            return;
        }
        usb_devices_[event.usb_device] = found->first;
    }

    void output_reports(const capture_packet& packet, const output_reports_event& event)
    {
        const auto found = find(event.interface);
        if (!found) {
            fail(packet, "an output report event the replay cannot read");
            return;
        }
        device(found->first).interfaces[found->second].output_reports = event.ids;
    }

    void refused(const capture_packet& packet, const open_refused_event& event)
    {
        const auto found = find(event.interface);
        if (!found) {
            fail(packet, "a refused open the replay cannot read");
            return;
        }
        recorded_interface& i = device(found->first).interfaces[found->second];
        i.open_refusal = event.reason;
        i.refused_for_permission = event.permission;
    }

    void disconnected(const capture_packet& packet, std::uint64_t time, const traced_interface& named)
    {
        const auto found = find(named);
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
