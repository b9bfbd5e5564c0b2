#include "link_floor.h"

#include "host_frames.h"
#include "link_timing.h"
#include "scenarios.h"

#include <algorithm>
#include <array>
#include <deque>

namespace zt461k::bench {

namespace {

using emu::clock;

struct delivery {
    clock::time_point due;
    emu::device_report report;
};

// The transport of the emulated port, minus every host-side delay: a write is
// handed over when the previous one has left, and its answers queue up for
// their frames.
class virtual_link {
public:
    virtual_link(emu::dongle_model& model, link_model link, clock::time_point grid_start, clock::time_point now)
        : model_(model), timing_(link == link_model::usb_full_speed, grid_start), now_(now)
    {
    }

    void write(const ota_report& report)
    {
        now_ = timing_.host_report_sent(now_);
        for (const emu::device_report& r : model_.host_report(0, report, now_).reports)
            pending_.push_back({timing_.device_report_due(now_), r});
    }

    bool idle() const { return pending_.empty(); }

    // The next device report; the host sees it at its due time.
    emu::device_report next()
    {
        const delivery d = pending_.front();
        pending_.pop_front();
        now_ = std::max(now_, d.due);
        return d.report;
    }

    clock::time_point now() const { return now_; }

private:
    emu::dongle_model& model_;
    emu::link_timing timing_;
    clock::time_point now_;
    std::deque<delivery> pending_;
};

} // namespace

link_floor compute_link_floor(const std::vector<std::uint8_t>& image, link_model link)
{
    emu::dongle_config config = emu::scenario("success", image);
    config.start_mode = emu::dongle_mode::bootloader;
    config.record = false;
    emu::dongle_model model(std::move(config));

    // Any grid origin will do. A report handed over in a frame goes out in
    // that frame, so the best moment for the first one is the frame's last
    // nanosecond.
    const clock::time_point grid{};
    const clock::time_point start = grid + std::chrono::milliseconds(1) - std::chrono::nanoseconds(1);
    virtual_link wire(model, link, grid, start);
    wire.write(image_info(image));

    link_floor floor;
    clock::time_point first_request{};
    while (!wire.idle()) {
        const emu::device_report r = wire.next();
        std::uint8_t status = 0;
        const auto offset = requested_offset(r.bytes(), status);
        if (!offset)
            continue;
        if (status != 0) {
            floor.succeeded = status == 1;
            break;
        }
        if (floor.blocks++ == 0)
            first_request = wire.now();
        for (std::size_t p = 0; p < APP_OTA_PACKET_SUB_OFFSETS.size(); ++p)
            wire.write(data_packet(image, *offset, p));
    }
    floor.transfer = wire.now() - start;
    if (floor.blocks != 0)
        floor.per_block = (wire.now() - first_request) / static_cast<clock::rep>(floor.blocks);
    return floor;
}

} // namespace zt461k::bench
