#include "usb_capture_session.h"

#include "capture_devices.h"
#include "usbmon_packet.h"
#include "usbpcap_header.h"
#include "usbpcap_packet.h"

#include <algorithm>
#include <string>

namespace zt461k::replay {

namespace {

std::string packet_name(const capture_packet& p)
{
    return "packet " + std::to_string(p.number);
}

std::string cut_short(const capture_packet& p)
{
    return packet_name(p) + " is cut short (" + std::to_string(p.data.size()) + " of " +
           std::to_string(std::max<std::size_t>(p.original_length, p.data.size())) +
           " bytes captured): capture again with no snapshot length (tcpdump -s 0)";
}

usb_transfer_reading read_transfer(const capture_packet& p)
{
    if (p.link_type == linktype_usb_linux || p.link_type == linktype_usb_linux_mmapped)
        return read_usbmon_packet(p.data, p.link_type);
    return read_usbpcap_packet(p.data);
}

recorded_device recorded(const captured_device& d)
{
    recorded_device r;
    if (d.ids) {
        r.vendor_id = d.ids->vendor_id;
        r.product_id = d.ids->product_id;
    }
    // A USB capture names a device by its bus and the address enumeration
    // gave it, which change with every attachment, not by the port it is
    // plugged into: no location.
    for (const int number : d.configuration.hid_interfaces) {
        recorded_interface i;
        i.number = number;
        if (const auto found = d.output_reports.find(number); found != d.output_reports.end())
            i.output_reports = found->second;
        r.interfaces.push_back(i);
    }
    return r;
}

// The records of the devices that speak the dongle's protocol, in the order
// they happened: each device arrives where it was first seen and departs
// where it was last seen (or where the capture says it is gone).
// What the host program was handed of a report: on Linux (usbmon) the HID
// core refuses an input report shorter than its descriptor declares, so
// hidraw never passes it on.
bool handed_on(const capture_devices& devices, const captured_report& r, bool linux_host)
{
    if (!linux_host || r.kind != record_kind::device_to_host)
        return true;
    const auto& sizes = devices.devices()[r.device].input_reports;
    const auto found = sizes.find(r.interface);
    return found == sizes.end() || reaches_hidraw(found->second, r.report);
}

recorded_session session_of(const capture_devices& devices, std::uint64_t start_us, bool linux_host)
{
    struct ordered {
        std::size_t packet;
        int rank; // within a packet: arrival, report, departure
        session_record record;
    };
    std::vector<ordered> records;
    std::vector<std::size_t> index(devices.devices().size());
    recorded_session session;
    for (std::size_t i = 0; i < devices.devices().size(); ++i) {
        const captured_device& d = devices.devices()[i];
        if (!d.speaks_protocol)
            continue;
        index[i] = session.devices.size();
        session.devices.push_back(recorded(d));
        records.push_back(
            {d.first_packet,
             0,
             {record_kind::arrival, d.first_time_us - start_us, index[i], -1, {}, d.first_packet, 0, {}}});
        records.push_back(
            {d.last_packet,
             2,
             {record_kind::departure, d.last_time_us - start_us, index[i], -1, {}, d.last_packet, 0, {}}});
    }
    for (const captured_report& r : devices.reports()) {
        if (!devices.devices()[r.device].speaks_protocol || !handed_on(devices, r, linux_host))
            continue;
        records.push_back(
            {r.packet, 1, {r.kind, r.time_us - start_us, index[r.device], r.interface, r.report, r.packet, 0, {}}});
    }
    std::stable_sort(records.begin(), records.end(), [](const ordered& a, const ordered& b) {
        return a.packet != b.packet ? a.packet < b.packet : a.rank < b.rank;
    });
    for (ordered& o : records)
        session.records.push_back(std::move(o.record));
    return session;
}

} // namespace

session_reading read_usb_capture(std::span<const capture_packet> packets)
{
    capture_devices devices;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const capture_packet& p = packets[i];
        if (p.link_type != linktype_usb_linux && p.link_type != linktype_usb_linux_mmapped &&
            p.link_type != linktype_usbpcap)
            return {{},
                    packet_name(p) + " has link type " + std::to_string(p.link_type) +
                        ", which is not a USB capture (usbmon: 189 or 220, USBPcap: 249)"};
        if (i > 0 && p.time_us < packets[i - 1].time_us)
            return {{},
                    packet_name(p) + " is earlier than packet " + std::to_string(packets[i - 1].number) +
                        " before it: the capture's records are out of order"};
        const bool cut = p.data.size() < p.original_length;
        const usb_transfer_reading reading = read_transfer(p);
        if (!reading.error.empty())
            return {{}, cut ? cut_short(p) : packet_name(p) + " is not a USB transfer record: " + reading.error};
        if (reading.transfer && !devices.take(*reading.transfer, p.number, p.time_us))
            return {{}, cut_short(p)};
    }
    const auto& found = devices.devices();
    if (std::none_of(found.begin(), found.end(), [](const captured_device& d) { return d.speaks_protocol; }))
        return {{}, "no device in the capture speaks the dongle's protocol (reports 0x4f or 0x4e to it, 0x24 from it)"};
    const bool linux_host = packets.front().link_type != linktype_usbpcap;
    return {session_of(devices, packets.front().time_us, linux_host), ""};
}

} // namespace zt461k::replay
