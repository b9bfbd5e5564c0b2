// The IDs a USB device carries.
#pragma once

#include <cstdint>

namespace zt461k {

struct usb_ids {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};

} // namespace zt461k
