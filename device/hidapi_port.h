// The pieces of the hidapi backend that need no device: where a descriptor is
// found and the order in which interfaces are listed.
#pragma once

#include <string>
#include <string_view>

namespace zt461k {

// Orders device paths with runs of digits compared as numbers, so that
// /dev/hidraw9 comes before /dev/hidraw10: the interfaces of one dongle get
// consecutive node numbers in interface order. Paths that differ only in
// leading zeros fall back to plain string order.
bool hid_path_less(std::string_view a, std::string_view b);

// The sysfs file holding the report descriptor of a hidraw node
// (/dev/hidrawN -> /sys/class/hidraw/hidrawN/device/report_descriptor), or an
// empty string for a path that is not a node in /dev.
std::string hidraw_descriptor_file(std::string_view path);

} // namespace zt461k
