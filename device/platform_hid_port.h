// The HID backend of the platform the tool was built for.
#pragma once

#include "hid_port.h"

#include <memory>

namespace zt461k {

std::unique_ptr<hid_port> make_platform_hid_port();

} // namespace zt461k
