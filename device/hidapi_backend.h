// What the hidapi backend's platform files share (hidapi_port.cpp, with
// hidapi_port_linux.cpp for hidraw and hidapi_port_macos.cpp for IOKit).
#pragma once

#include "hid_port.h"

#include <hidapi.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt461k {

// hidapi's texts are wide strings holding code points (UTF-32 on the
// platforms this backend serves); the console takes UTF-8.
std::string hidapi_utf8(const wchar_t* text);

// hid_init on construction, hid_exit when the port and every handle opened
// through it are gone.
class hidapi_library {
public:
    hidapi_library();
    ~hidapi_library();
    hidapi_library(const hidapi_library&) = delete;
    hidapi_library& operator=(const hidapi_library&) = delete;
};

// The platform's settings for hidapi, made once it is started.
void configure_hidapi();

struct device_closer {
    void operator()(hid_device* device) const { hid_close(device); }
};
using device_ptr = std::unique_ptr<hid_device, device_closer>;

// hidapi lists a node once for each of its top-level collections; the tool
// opens nodes, so each is kept once, in hid_path_less order.
void keep_each_node_once(std::vector<hid_interface_info>& found);

class hidapi_port final : public hid_port {
public:
    // The platform's own (hidapi_port_linux.cpp, hidapi_port_macos.cpp).
    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override;
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override;

private:
    // Started on first use, so that --help and usage errors need no HID access.
    void library();

    // hidapi keeps the error text of enumerations and opens in one global,
    // which it frees and replaces on every call: the updates of --all, one
    // thread each, enumerate and open one at a time.
    std::mutex mutex_;
    std::shared_ptr<hidapi_library> library_;
};

} // namespace zt461k
