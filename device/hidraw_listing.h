// The hidraw nodes of a Linux system, read from sysfs.
#pragma once

#include "hid_port.h"
#include "usb_ids.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zt461k {

// The vendor and product ID in the HID_ID line ("HID_ID=0003:0000145F:000002F3")
// of a HID device's uevent, or nothing when there is no such line.
std::optional<usb_ids> ids_from_uevent(std::string_view uevent);

// Every hidraw node under `class_dir` (/sys/class/hidraw) with the given IDs:
// path /dev/hidrawN, interface number from the USB interface above the HID
// device (-1 where there is none, as for a uhid device), and location. Dongles
// come and go while they are listed: a node whose files are gone by the time
// they are read is left out, never an error.
std::vector<hid_interface_info> list_hidraw_nodes(const std::filesystem::path& class_dir, std::uint16_t vendor_id,
                                                  std::uint16_t product_id);

} // namespace zt461k
