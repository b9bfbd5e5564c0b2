// The location of a hidraw node on Linux, from the uevent of its HID device.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zt461k {

// sysfs shows no attribute larger than a page.
inline constexpr std::size_t MAX_UEVENT_SIZE = 4096;

// The HID_PHYS of `uevent` (KEY=value lines) without its "/input<n>" end: for
// USB HID the host controller and the port path ("usb-0000:00:14.0-1.2"), the
// same for every interface of a dongle and for its bootloader on that port;
// for a uhid device the phys its creator gave. Empty (unknown) when there is
// no HID_PHYS or it is empty. Control characters become '?'.
std::string location_from_uevent(std::string_view uevent);

// The file `leaf` of a hidraw node's HID device in sysfs
// (/dev/hidrawN -> /sys/class/hidraw/hidrawN/device/LEAF), or an empty string
// for a path that is not a node in /dev.
std::string hidraw_device_file(std::string_view path, std::string_view leaf);

} // namespace zt461k
