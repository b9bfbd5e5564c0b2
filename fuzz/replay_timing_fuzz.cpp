// The replay's timing and delivery: a capture read from the input is played
// to a host that lists and opens every interface, writes the recorded host
// reports in order (the input's last byte may change one, so that the replay
// also stops), and polls between them through the replay's sleeper, whose
// steps take no time. Whatever the times, poll counts and looks the file
// holds, the replay must deliver only to open interfaces, never a report after
// it stopped, and end when the port does.
#include "capture_file.h"
#include "capture_session.h"
#include "fuzz_check.h"
#include "replay_port.h"
#include "replay_sleeper.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

using namespace zt461k;
using namespace zt461k::replay;

class no_time final : public sleeper {
public:
    void sleep_for(std::chrono::microseconds) override {}
    bool sleep_until_raised(std::chrono::microseconds, const wake_signal& signal, std::uint64_t seen) override
    {
        return signal.count() > seen;
    }
};

// A bound on the work of one input, so that each run is quick.
constexpr std::size_t most_records = 4000;
constexpr int polls_between_writes = 40;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const capture_file file = read_capture(std::span(data, size));
    if (!file.error.empty())
        return 0;
    session_reading reading = session_from_capture(file.packets);
    if (!reading.error.empty() || reading.session.records.size() > most_records)
        return 0;
    std::vector<session_record> hosts;
    std::set<std::pair<std::uint16_t, std::uint16_t>> ids;
    for (const session_record& r : reading.session.records)
        if (r.kind == record_kind::host_to_device)
            hosts.push_back(r);
    for (const recorded_device& d : reading.session.devices)
        ids.insert({d.vendor_id, d.product_id});
    const std::size_t altered = size > 0 ? data[size - 1] : 0;

    replay_port port(std::move(reading.session));
    replay_sleeper sleep(port, std::make_unique<no_time>());
    wake_signal arrivals;
    std::atomic<std::uint64_t> delivered{0};
    std::map<int, std::unique_ptr<hid_handle>> open; // by interface number, the last opened
    const auto look = [&] {
        for (const auto& [vid, pid] : ids)
            for (const hid_interface_info& info : port.enumerate(vid, pid)) {
                try {
                    std::unique_ptr<hid_handle> h = port.open(info);
                    h->set_input_callback([&](std::span<const std::uint8_t> report) {
                        ZT_FUZZ_CHECK(!report.empty());
                        ++delivered;
                        arrivals.raise();
                    });
                    open[info.interface_number] = std::move(h);
                } catch (const hid_error&) {
                    // A refused open, or a device gone between the list and the open.
                }
            }
    };
    look();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        std::vector<std::uint8_t> report = hosts[i].report;
        if (i == altered && !report.empty())
            report.back() ^= 0x01;
        const auto handle = open.find(hosts[i].interface);
        if (handle == open.end()) {
            look();
            continue;
        }
        try {
            handle->second->write(report);
        } catch (const hid_error&) {
            // The dongle went away where the record's run was killed.
        }
        sleep.sleep_steps_until_raised(std::chrono::microseconds(1), polls_between_writes, arrivals, arrivals.count());
        const bool stopped =
            !port.divergence().empty() && port.divergence().find(" ended before ") == std::string::npos;
        if (stopped) {
            // Once the replay has stopped it answers nothing more.
            const std::uint64_t before = delivered.load();
            sleep.sleep_steps_until_raised(std::chrono::microseconds(1), polls_between_writes, arrivals,
                                           arrivals.count());
            ZT_FUZZ_CHECK(delivered.load() == before);
            break;
        }
        (void)port.stopped_here();
    }
    open.clear();
    (void)port.ending();
    return 0;
}
