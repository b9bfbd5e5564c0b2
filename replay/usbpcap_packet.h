// The per-packet header of USBPcap (LINKTYPE_USBPCAP, 249), the USB capture of
// Windows, for every transfer type; the tool's own traces are read with it too
// (their writer, of interrupt transfers only, is trace/usbpcap_header.h).
#pragma once

#include "usb_transfer.h"

#include <cstdint>
#include <span>

namespace zt461k::replay {

// The transfer record in a USBPcap packet (linktype_usbpcap); its data is a view into `packet`.
usb_transfer_reading read_usbpcap_packet(std::span<const std::uint8_t> packet);

} // namespace zt461k::replay
