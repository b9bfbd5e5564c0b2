/*
 * Reads IDs and the interface layout out of raw USB descriptor bytes, checking lengths before the
 * fields are used.
 */
#include "usb_descriptors.h"

#include "little_endian.h"

#include <algorithm>

namespace zt461k::replay {

namespace {

constexpr std::uint8_t descriptor_interface = 4;
constexpr std::uint8_t descriptor_endpoint = 5;
constexpr std::uint8_t interface_class_hid = 3;

} // namespace

std::optional<usb_ids> device_descriptor_ids(std::span<const std::uint8_t> descriptor)
{
    if (descriptor.size() < 12)
        return std::nullopt;
    return usb_ids{read_le16(descriptor, 8), read_le16(descriptor, 10)};
}

usb_configuration read_configuration(std::span<const std::uint8_t> descriptors)
{
    usb_configuration c;
    int interface = -1;
    for (std::size_t at = 0; at + 2 <= descriptors.size();) {
        const std::size_t length = descriptors[at];
        // A length under 2 cannot cover the length and type bytes, and 0 would keep the loop in
        // place forever.
        if (length < 2 || at + length > descriptors.size())
            break;
        const auto d = descriptors.subspan(at, length);
        if (d[1] == descriptor_interface && length >= 6) {
            interface = d[2];
            // Alternate settings repeat their interface's number, which is listed once.
            const bool listed =
                std::find(c.hid_interfaces.begin(), c.hid_interfaces.end(), interface) != c.hid_interfaces.end();
            if (d[5] == interface_class_hid && !listed)
                c.hid_interfaces.push_back(interface);
        } else if (d[1] == descriptor_endpoint && length >= 3 && interface >= 0) {
            // An endpoint belongs to the interface descriptor last met: 0x81 after interface 1
            // maps to 1.
            c.interfaces[d[2]] = interface;
        }
        at += length;
    }
    return c;
}

} // namespace zt461k::replay
