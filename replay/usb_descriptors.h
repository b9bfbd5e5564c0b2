// The standard USB descriptors a capture's enumeration carries: the device's
// IDs, and its configuration's interfaces and interrupt endpoints.
#pragma once

#include "usb_ids.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace zt461k::replay {

// The IDs in a device descriptor; none when it is too short to hold them.
std::optional<usb_ids> device_descriptor_ids(std::span<const std::uint8_t> descriptor);

struct usb_configuration {
    std::vector<int> hid_interfaces;        // numbers of the HID-class interfaces, in descriptor order
    std::map<std::uint8_t, int> interfaces; // endpoint address (direction in bit 7) -> interface number
};

// The interfaces and endpoints of a configuration descriptor with the
// descriptors that follow it; a descriptor cut short ends the walk.
usb_configuration read_configuration(std::span<const std::uint8_t> descriptors);

} // namespace zt461k::replay
