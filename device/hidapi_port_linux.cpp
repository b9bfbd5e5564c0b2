#include "hidapi_backend.h"
#include "hidraw_listing.h"

namespace zt461k {

// hidraw needs none.
void configure_hidapi() {}

std::vector<hid_interface_info> hidapi_port::enumerate(std::uint16_t vendor_id, std::uint16_t product_id)
{
    // hidapi 0.13's hid_enumerate crashes when a node goes away while it
    // lists it (a NULL uevent into strlen), which a dongle switching to
    // its bootloader beside another update does. The nodes are read from
    // sysfs here instead, where a vanished node is just left out.
    std::vector<hid_interface_info> found = list_hidraw_nodes("/sys/class/hidraw", vendor_id, product_id);
    keep_each_node_once(found);
    return found;
}

} // namespace zt461k
