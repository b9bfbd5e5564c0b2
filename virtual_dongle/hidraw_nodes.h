// The host's hidraw nodes of a device this program made, found by the serial
// number it gave the device (HID_UNIQ in sysfs).
#pragma once

#include <cstddef>
#include <string>

namespace zt461k::uhid {

// How many hidraw nodes belong to HID devices whose HID_UNIQ is `uniq`.
std::size_t hidraw_nodes_of(const std::string& uniq);

} // namespace zt461k::uhid
