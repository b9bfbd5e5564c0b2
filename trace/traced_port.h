// The HID seam with a trace behind it: every call goes to the port it wraps,
// and what it saw goes into the session's trace. Enumerations are traced when
// their result changes (a dongle that arrives or leaves, the bootloader that
// comes up), not at every look; each such event says which look of the
// run's it was. Where the run's sleepers are counted, each input report
// follows an event that says after how many polls of its wait it came.
#pragma once

#include "hid_port.h"
#include "session_trace.h"
#include "sleeper.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zt461k {

class traced_port final : public hid_port {
public:
    traced_port(hid_port& inner, session_trace& trace);
    ~traced_port() override;

    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override;
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override;

    // The sleeper of a thread of the run, its waits' polls counted: the
    // steps of sleep_until_raised() and sleep_steps_until_raised(), as the
    // inner sleeper takes them. It must not outlive the port.
    std::unique_ptr<sleeper> counting(sleeper& inner);
    std::unique_ptr<sleeper> counting(std::unique_ptr<sleeper> inner);

    // The polls the calling thread has taken since it last wrote to a
    // dongle; none where it never wrote, or its sleeper is not counted.
    std::optional<std::uint64_t> polls_since_write() const;

    struct poll_clocks; // every counted thread's polls

private:
    hid_port& inner_;
    session_trace& trace_;
    std::mutex mutex_;
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> last_listing_;
    std::size_t looks_ = 0; // enumerations so far, of any IDs
    std::unique_ptr<poll_clocks> clocks_;
};

} // namespace zt461k
