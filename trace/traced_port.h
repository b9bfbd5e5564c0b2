// The HID seam with a trace behind it: every call goes to the port it wraps,
// and what it saw goes into the session's trace. Enumerations are traced when
// their result changes (a dongle that arrives or leaves, the bootloader that
// comes up), not at every look; each such event says which look of the
// run's it was.
#pragma once

#include "hid_port.h"
#include "session_trace.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zt461k {

class traced_port final : public hid_port {
public:
    traced_port(hid_port& inner, session_trace& trace) : inner_(inner), trace_(trace) {}

    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override;
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override;

private:
    hid_port& inner_;
    session_trace& trace_;
    std::mutex mutex_;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> last_listing_;
    std::size_t looks_ = 0; // enumerations so far, of any IDs
};

} // namespace zt461k
