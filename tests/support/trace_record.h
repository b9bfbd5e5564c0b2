#pragma once
// A report of the tool's trace, read back from its USBPcap packet by the
// reader that the replay uses for every USBPcap capture.
#include "usbpcap_header.h"
#include "usbpcap_packet.h"

#include <optional>
#include <span>

namespace zt461k::testing {

// The record the trace wrote, or none for a packet that is not one of its
// interrupt transfers whole.
inline std::optional<usbpcap_record> trace_record(std::span<const std::uint8_t> packet)
{
    const replay::usb_transfer_reading reading = replay::read_usbpcap_packet(packet);
    if (!reading.transfer || reading.transfer->type != replay::usb_transfer_type::interrupt ||
        reading.transfer->data_cut)
        return std::nullopt;
    const replay::usb_transfer& t = *reading.transfer;
    usbpcap_record r;
    r.irp_id = t.urb;
    r.direction = t.completion ? usb_direction::in : usb_direction::out;
    r.bus = t.bus;
    r.device = t.address;
    r.endpoint = t.endpoint;
    r.data.assign(t.data.begin(), t.data.end());
    return r;
}

} // namespace zt461k::testing
