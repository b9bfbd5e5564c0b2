// The per-packet header of Linux's usbmon: LINKTYPE_USB_LINUX (189, 48 bytes)
// and LINKTYPE_USB_LINUX_MMAPPED (220, 64 bytes, what libpcap writes from the
// binary interface). usbmon writes it in the capturing machine's byte order;
// it is read here as little-endian, the order of every machine the tool runs
// on (libpcap swaps a foreign file's headers into the reader's order).
#pragma once

#include "usb_transfer.h"

#include <cstdint>
#include <span>

namespace zt461k::replay {

inline constexpr std::uint32_t linktype_usb_linux = 189;
inline constexpr std::uint32_t linktype_usb_linux_mmapped = 220;

// The transfer record in a packet of one of those two link types; the
// transfer's data is a view into `packet`.
usb_transfer_reading read_usbmon_packet(std::span<const std::uint8_t> packet, std::uint32_t link_type);

} // namespace zt461k::replay
