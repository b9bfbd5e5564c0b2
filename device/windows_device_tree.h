// Where a HID collection is plugged in, read from the Windows device tree.
#pragma once

#include <optional>
#include <string>

namespace zt461k {

// The first of the DEVPKEY_Device_LocationPaths of the USB device node above
// the HID collection whose device node is `hid_collection` (a DEVINST), e.g.
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)"; empty when the device has
// no USB port or the system does not tell (Wine's HID bus answers no parent);
// none when the walk up the tree met a node gone as it was read: the next
// listing may tell.
std::optional<std::string> usb_port_location(unsigned long hid_collection);

} // namespace zt461k
