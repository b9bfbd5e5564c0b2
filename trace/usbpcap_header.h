// The per-packet header of the USBPcap link type (LINKTYPE_USBPCAP, 249), the
// one USB capture on Windows writes. It is chosen for the trace because it
// names, in every record, the transfer's direction, its endpoint and the
// device it belongs to, with a fixed little-endian layout (the usbmon header
// is in the capturing host's byte order), and Wireshark decodes it as USB
// interrupt transfers out of the box.
#pragma once

#include "usbpcap_format.h"

#include <cstdint>
#include <vector>

namespace zt461k {

enum class usb_direction { out, in }; // out: host to device

struct usbpcap_record {
    std::uint64_t irp_id = 0;
    usb_direction direction = usb_direction::out;
    std::uint16_t bus = 1;
    std::uint16_t device = 0;
    std::uint8_t endpoint = 0; // with the direction in bit 7, as USB numbers it
    std::vector<std::uint8_t> data;
};

// The header and the data of one interrupt transfer. The replay reads it back
// with its reader of every USBPcap transfer (replay/usbpcap_packet.h).
std::vector<std::uint8_t> usbpcap_packet(const usbpcap_record& record);

} // namespace zt461k
