#include "device/platform_hid_port.h"

namespace zt461k {
std::unique_ptr<hid_port> make_platform_hid_port() { return nullptr; }
} // namespace zt461k
