#include "hex_form.h"
#include "hidapi_backend.h"

#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 12, 0)
#include <hidapi_darwin.h>
#endif

#include <cstdint>
#include <optional>
#include <string>

namespace zt461k {

namespace {

// Where the interface at `path` is plugged in, empty when unknown: the IOKit
// location ID in hexadecimal, the bus in the top byte, then one nibble per hub
// tier. hidapi hands it out only for an open device.
std::optional<std::string> location_of(const char* path)
{
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 12, 0)
    const device_ptr device(hid_open_path(path));
    std::uint32_t id = 0;
    if (!device || hid_darwin_get_location_id(device.get(), &id) != 0 || id == 0)
        return std::string();
    return hex_form(id);
#else
    (void)path;
    return std::string();
#endif
}

} // namespace

void configure_hidapi()
{
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 12, 0)
    // Shared opens, as hidapi made them before 0.12: an exclusive one fails
    // while any other program holds the interface open.
    hid_darwin_set_open_exclusive(0);
#endif
}

std::vector<hid_interface_info> hidapi_port::enumerate(std::uint16_t vendor_id, std::uint16_t product_id)
{
    const std::lock_guard lock(mutex_);
    library();
    const std::unique_ptr<hid_device_info, decltype(&hid_free_enumeration)> list(hid_enumerate(vendor_id, product_id),
                                                                                 &hid_free_enumeration);

    // No filter on bus type or interface number: a virtual device shows
    // neither. The ID check stays, as hidapi reads 0 as "any".
    std::vector<hid_interface_info> found;
    for (const hid_device_info* d = list.get(); d != nullptr; d = d->next) {
        if (d->path != nullptr && d->vendor_id == vendor_id && d->product_id == product_id)
            found.push_back({d->path, d->vendor_id, d->product_id, d->interface_number});
    }
    keep_each_node_once(found);
    for (hid_interface_info& info : found) {
        const std::optional<std::string> location = location_of(info.path.c_str());
        info.location = location.value_or(std::string());
        info.location_pending = !location;
    }
    return found;
}

} // namespace zt461k
