// The hidapi backend's rules for device paths, which need no device: the
// order in which interfaces are listed, where a node's descriptor is found,
// and what a failed open of a path means.
#pragma once

#include <string>
#include <string_view>

namespace zt461k {

// Orders device paths with runs of digits compared as numbers, so that
// /dev/hidraw9 comes before /dev/hidraw10: the interfaces of one dongle get
// consecutive node numbers in interface order. Paths that differ only in
// leading zeros fall back to plain string order.
bool hid_path_less(std::string_view a, std::string_view b);

// Whether hidapi's text for a failed open on macOS tells of a refusal by the
// system: IOKit's code for an open that is not permitted (a keyboard without
// the Input Monitoring permission), not privileged, or held exclusively.
bool iokit_open_refused(std::string_view hidapi_text);

// The sysfs file holding the report descriptor of a hidraw node
// (/dev/hidrawN -> /sys/class/hidraw/hidrawN/device/report_descriptor), or an
// empty string for a path that is not a node in /dev.
std::string hidraw_descriptor_file(std::string_view path);

// Whether the failed open of `path`, which left `open_errno`, was refused for
// lack of permission: only a node in /dev can be (on macOS the paths are no
// files), by EACCES or EPERM, or, where the open may not have said, by a
// second open of the node.
bool permission_refused(const std::string& path, int open_errno);

// Whether the failed open of `path` found the node gone: a node in /dev that
// errno names absent (ENOENT, ENODEV, ENXIO) or that is no longer there.
bool node_gone(const std::string& path, int open_errno);

} // namespace zt461k
