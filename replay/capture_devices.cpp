/*
 * Rebuilds devices and their reports from a stream of USB transfers, which must be given in
 * capture order. Each transfer is first matched to a device by bus and address, then read as a
 * control or an interrupt transfer. Control submissions are remembered by URB, because a
 * completion is understood only through the setup packet that asked for it. Descriptors fill in
 * the device, and reports join one list across devices that keeps the order of the packets.
 * Devices are referred to by index, which stays valid as the vector grows.
 */
#include "capture_devices.h"

#include "little_endian.h"
#include "ota_constants.h"
#include "report_descriptor.h"

namespace zt461k::replay {

namespace {

// Standard and HID class requests, as the setup packet's first two bytes
// (bmRequestType, bRequest) name them.
constexpr std::uint8_t to_device = 0x00;
constexpr std::uint8_t from_device = 0x80;
constexpr std::uint8_t from_interface = 0x81;
constexpr std::uint8_t class_to_interface = 0x21;
constexpr std::uint8_t request_set_address = 0x05;
constexpr std::uint8_t request_get_descriptor = 0x06;
constexpr std::uint8_t request_set_report = 0x09;

constexpr std::uint8_t descriptor_device = 0x01;
constexpr std::uint8_t descriptor_configuration = 0x02;
constexpr std::uint8_t descriptor_hid_report = 0x22;
constexpr std::uint8_t report_type_output = 0x02;

// The address a device answers on before the host has given it one.
constexpr std::uint16_t default_address = 0;

// The direction decides which IDs count: one for reports from the device, two neighbouring ones
// for reports from the host. The first byte is the ID, so an empty report has to be turned away
// before it is read.
bool is_protocol_report(record_kind kind, std::span<const std::uint8_t> report)
{
    if (report.empty())
        return false;
    if (kind == record_kind::device_to_host)
        return report[0] == APP_OTA_IN_REPORT_ID;
    return report[0] == APP_OTA_OUT_REPORT_ID || report[0] == APP_OTA_OUT_REPORT_ID - 1;
}

} // namespace

bool capture_devices::take(const usb_transfer& transfer, std::size_t packet, std::uint64_t time_us)
{
    // Address 0 is shared by whichever device is being enumerated, so no device is recorded for
    // it. The new address is in setup bytes 2 and 3, low byte first: 00 05 07 00 attaches address
    // 7.
    if (transfer.address == default_address) {
        // Enumeration's first steps; SET_ADDRESS names the device that comes of them.
        if (transfer.type == usb_transfer_type::control && transfer.setup && (*transfer.setup)[0] == to_device &&
            (*transfer.setup)[1] == request_set_address)
            attach(transfer.bus, read_le16(*transfer.setup, 2), packet, time_us);
        return true;
    }
    const std::size_t device = device_at(transfer.bus, transfer.address, packet, time_us);
    // Taken only after device_at, which may grow the vector and so invalidate earlier references.
    captured_device& d = devices_[device];
    // Later records at this address are dropped until a SET_ADDRESS attaches a new device there,
    // so the last packet and time stay those of the removal.
    if (d.gone)
        return true;
    d.last_packet = packet;
    d.last_time_us = time_us;
    if (transfer.device_gone) {
        d.gone = true;
        return true;
    }
    if (transfer.type == usb_transfer_type::control)
        return take_control(transfer, device, packet, time_us);
    if (transfer.type == usb_transfer_type::interrupt)
        return take_interrupt(transfer, device, packet, time_us);
    return true;
}

std::size_t capture_devices::device_at(std::uint16_t bus, std::uint16_t address, std::size_t packet,
                                       std::uint64_t time_us)
{
    const auto found = attached_.find({bus, address});
    if (found != attached_.end())
        return found->second;
    // Attached before the capture began.
    return attach(bus, address, packet, time_us);
}

std::size_t capture_devices::attach(std::uint16_t bus, std::uint16_t address, std::size_t packet, std::uint64_t time_us)
{
    captured_device d;
    d.bus = bus;
    d.address = address;
    d.first_packet = d.last_packet = packet;
    d.first_time_us = d.last_time_us = time_us;
    devices_.push_back(d);
    // Replaces an earlier device at the same address in the map only. The old one stays in the
    // list, and the reports that hold its index still point to it.
    attached_[{bus, address}] = devices_.size() - 1;
    return devices_.size() - 1;
}

bool capture_devices::take_control(const usb_transfer& transfer, std::size_t device, std::size_t packet,
                                   std::uint64_t time_us)
{
    if (!transfer.completion) {
        // A URB value can be used again, so a new setup overwrites a request whose completion
        // never came.
        if (transfer.setup)
            requests_[transfer.urb] = {device, *transfer.setup};
        const auto request = requests_.find(transfer.urb);
        if (request == requests_.end() || request->second.device != device || transfer.data.empty())
            return true;
        // The host's data: in the submission with its setup (usbmon), or in
        // a data stage of its own (USBPcap).
        const auto& setup = request->second.setup;
        // Byte 3 is the high byte of wValue, the report type, and byte 4 the low byte of wIndex,
        // the interface: 21 09 4F 02 01 00 is an output report for interface 1. Feature reports
        // are passed over.
        if (setup[0] == class_to_interface && setup[1] == request_set_report && setup[3] == report_type_output) {
            if (transfer.data_cut)
                return false;
            add_report(device, record_kind::host_to_device, setup[4], transfer.data, packet, time_us);
        }
        return true;
    }

    const auto request = requests_.find(transfer.urb);
    if (request == requests_.end() || request->second.device != device)
        return true;
    // A copy, since the erase below destroys the stored request. Erasing comes before the checks
    // so that failed requests do not stay in the map either.
    const std::array<std::uint8_t, 8> setup = request->second.setup;
    requests_.erase(request);
    if (transfer.failed || setup[1] != request_get_descriptor || transfer.data.empty())
        return true;
    const std::uint8_t type = setup[3];
    captured_device& d = devices_[device];
    if (setup[0] == from_device && type == descriptor_device) {
        if (transfer.data_cut)
            return false;
        // A reading that yields no IDs leaves those found earlier in place.
        if (const auto ids = device_descriptor_ids(transfer.data))
            d.ids = ids;
    } else if (setup[0] == from_device && type == descriptor_configuration) {
        if (transfer.data_cut)
            return false;
        // The first request reads the 9-byte header alone, the next one all of it.
        usb_configuration c = read_configuration(transfer.data);
        // A reading with fewer HID interfaces than the one kept is ignored, so a later header-only
        // request cannot wipe out a full configuration: 0 against 2 changes nothing. With equal
        // counts the newer one wins.
        if (c.hid_interfaces.size() >= d.configuration.hid_interfaces.size())
            d.configuration = std::move(c);
    } else if (setup[0] == from_interface && type == descriptor_hid_report) {
        if (transfer.data_cut)
            return false;
        // Byte 4 is again the interface number, so both maps share their key with the reports from
        // take_control. A descriptor read again replaces the earlier result.
        d.output_reports[setup[4]] = output_report_ids(transfer.data);
        d.input_reports[setup[4]] = read_input_report_sizes(transfer.data);
    }
    return true;
}

bool capture_devices::take_interrupt(const usb_transfer& transfer, std::size_t device, std::size_t packet,
                                     std::uint64_t time_us)
{
    // Bit 7 of the endpoint address gives the direction: 0x81 is IN, 0x01 is OUT.
    const bool in = (transfer.endpoint & 0x80) != 0;
    // An OUT report travels with its submission, an IN report with its completion.
    if (in != transfer.completion || transfer.failed || transfer.data.empty())
        return true;
    // Tested after the filter above, so a cut record that carries no report does not make the
    // caller see a failure.
    if (transfer.data_cut)
        return false;
    const auto& endpoints = devices_[device].configuration.interfaces;
    const auto found = endpoints.find(transfer.endpoint);
    // The interface is -1 when no configuration naming this endpoint has been read, as when the
    // device was attached before the capture began.
    add_report(device, in ? record_kind::device_to_host : record_kind::host_to_device,
               found == endpoints.end() ? -1 : found->second, transfer.data, packet, time_us);
    return true;
}

void capture_devices::add_report(std::size_t device, record_kind kind, int interface,
                                 std::span<const std::uint8_t> report, std::size_t packet, std::uint64_t time_us)
{
    // Once set, the mark stays for this attachment. Reports with other IDs are stored as well.
    if (is_protocol_report(kind, report))
        devices_[device].speaks_protocol = true;
    reports_.push_back({device, kind, interface, {report.begin(), report.end()}, packet, time_us});
}

} // namespace zt461k::replay
