// What the Windows HID backend makes of the device tree to find where a
// dongle is plugged in, kept free of the Windows headers so that every
// platform's build can test it on recorded device-tree strings.
//
// A HID collection's device node hangs below the USB device node, or, for a
// composite device, below the node of its USB interface (an ID with "&MI_"),
// which hangs below the USB device node. The USB device node's
// DEVPKEY_Device_LocationPaths names its port, stable across plug order and
// reboots (its LocationInformation is not: "Hub_#" is a running number).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zt461k {

// What the device instance IDs above a HID collection, nearest first, say of
// its USB device node: the first one that is a USB node and not an interface
// of one.
struct usb_node_search {
    enum class outcome {
        found,      // at `index`
        no_port,    // something that is not a USB node comes first (Bluetooth, Wine's bus)
        ended,      // the IDs end before either: nothing above tells (Wine answers no parent at all)
        unreadable, // an ID could not be read (empty) before either: that node went as it was read
    };
    outcome result = outcome::ended;
    std::size_t index = 0;
    bool operator==(const usb_node_search&) const = default;
};
usb_node_search find_usb_device_node(std::span<const std::string> ancestor_ids);

// The first string of a REG_MULTI_SZ value of `units` wide characters, which
// need not be terminated; empty for an empty list.
std::wstring first_of_multi_sz(std::span<const wchar_t> units);

} // namespace zt461k
