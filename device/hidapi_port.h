// The pieces of the hidapi backend that need no device: where a descriptor is
// found, the order in which interfaces are listed, and which failed opens were
// refused for lack of permission.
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

// Whether the failed open of `path`, which left `open_errno`, was refused for
// lack of permission: only a node in /dev can be (on macOS the paths are no
// files), by EACCES or EPERM, or, where the open may not have said, by a
// second open of the node.
bool permission_refused(const std::string& path, int open_errno);

} // namespace zt461k
