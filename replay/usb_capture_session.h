// A USB capture of a dongle being updated by any host program, made by the
// system: usbmon on Linux (LINKTYPE_USB_LINUX 189, LINKTYPE_USB_LINUX_MMAPPED
// 220) or USBPcap on Windows (LINKTYPE_USBPCAP 249). The devices come from the
// descriptors the capture saw during enumeration, the reports from its
// interrupt transfers (and the host's SET_REPORT control transfers).
#pragma once

#include "capture_packet.h"

#include <span>

namespace zt461k::replay {

session_reading read_usb_capture(std::span<const capture_packet> packets);

} // namespace zt461k::replay
