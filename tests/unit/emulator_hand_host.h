// A host played by hand for the tests of the emulated dongle: it writes raw
// reports through the emulated backend and keeps what the dongle sends back.
#pragma once

#include "demo_image.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "frame_layer.h"
#include "scenarios.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace zt461k::emu_test {

using namespace std::chrono_literals;
using bytes = std::vector<std::uint8_t>;
namespace status = emu::status;

inline constexpr std::size_t image_size = 1000; // four blocks, the last one with 24 bytes of fill

// A host that writes what the test tells it and keeps every device report.
class hand_host {
public:
    explicit hand_host(emu::dongle_model& dongle) : port(dongle) {}
    ~hand_host() { handle.reset(); } // its delivery thread uses the inbox

    // Opens the first listed interface with two output reports.
    bool open(std::uint16_t vid, std::uint16_t pid)
    {
        handle.reset();
        for (const auto& info : port.enumerate(vid, pid)) {
            auto h = port.open(info);
            if (h->output_reports().size() == 2) {
                handle = std::move(h);
                break;
            }
        }
        if (handle)
            handle->set_input_callback([this](std::span<const std::uint8_t> r) {
                std::lock_guard lock(mutex_);
                inbox_.emplace_back(r.begin(), r.end());
                arrived_.notify_one();
            });
        return handle != nullptr;
    }
    bool open_app() { return open(0x145f, 0x2f3); }
    bool open_boot() { return open(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID); }

    void send(std::uint8_t command, std::span<const std::uint8_t> payload = {})
    {
        handle->write(build_report(command, payload));
    }

    // The next device report; empty if none comes within a generous limit,
    // which only a broken dongle reaches.
    bytes next()
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, 5s, [this] { return !inbox_.empty(); }))
            return {};
        bytes r = std::move(inbox_.front());
        inbox_.pop_front();
        return r;
    }

    // The next report that carries a frame with a correct checksum, as the
    // tool's receive path would take it.
    bytes next_valid()
    {
        for (bytes r = next(); !r.empty(); r = next())
            if (r[0] == APP_OTA_IN_REPORT_ID && r.size() >= 6 && r[4] >= 4 && r.size() >= r[4] + 2u &&
                r[r[4] + 1u] == static_cast<std::uint8_t>(get_check_sum(std::span(r).subspan(1))))
                return r;
        return {};
    }

    emulated_hid_port port;
    std::unique_ptr<hid_handle> handle;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<bytes> inbox_;
};

inline std::uint32_t le32(const bytes& r, std::size_t at)
{
    return static_cast<std::uint32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | r[at + 3] << 24);
}

inline bytes image_info_payload(const bytes& image)
{
    return {image[48], image[49], image[50], image[51], 0x00,      0x80,
            0x00,      0x00,      image[25], image[26], image[27], image[28]};
}

// The five packets the tool sends for the block at `offset`.
inline std::vector<ota_report> block_packets(const bytes& image, std::uint32_t offset)
{
    std::vector<ota_report> packets;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::uint8_t sub = APP_OTA_PACKET_SUB_OFFSETS[i];
        bytes payload = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24), sub};
        for (std::size_t k = 0; k < APP_OTA_PACKET_LENGTHS[i]; ++k) {
            const std::size_t at = offset + sub + k;
            payload.push_back(at < image.size() ? image[at] : 0xFF);
        }
        packets.push_back(build_report(APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ, payload));
    }
    return packets;
}

// Changes what the host sends for one block: the packets, or nothing.
using block_edit = std::function<void(std::vector<ota_report>& packets)>;

struct transfer_log {
    std::vector<std::uint32_t> requests;
    std::uint8_t final_status = 0;
    std::size_t image_answers = 0; // validated 0x81 frames seen
};

// Announces the image and serves every request like the tool does, applying
// `edit` to the packets of the request numbered `edited` (from 0).
inline transfer_log serve(hand_host& host, const bytes& image, std::size_t edited = 0, const block_edit& edit = {})
{
    transfer_log log;
    host.send(APP_OTA_CMD_OTA_IMAGE_INFO, image_info_payload(image));
    for (bytes r = host.next_valid(); !r.empty(); r = host.next_valid()) {
        if (r[3] == (APP_OTA_CMD_RSP | APP_OTA_CMD_OTA_IMAGE_INFO)) {
            ++log.image_answers;
            continue;
        }
        if (r[3] != APP_OTA_CMD_DATA_REQ)
            continue;
        if (r[9] != 0) {
            log.final_status = r[9];
            break;
        }
        const std::uint32_t offset = le32(r, 5);
        auto packets = block_packets(image, offset);
        if (edit && log.requests.size() == edited)
            edit(packets);
        log.requests.push_back(offset);
        for (const auto& p : packets)
            host.handle->write(p);
    }
    return log;
}

inline void recompute_checksum(ota_report& p)
{
    p[p[4] + 1u] = static_cast<std::uint8_t>(get_check_sum(std::span(p).subspan(1)));
}

struct Dongle : ::testing::Test {
    bytes image = emu::make_demo_image(image_size);

    std::unique_ptr<emu::dongle_model> dongle;
    std::unique_ptr<hand_host> host;

    void start(const std::string& name, const std::function<void(emu::dongle_config&)>& tweak = {})
    {
        emu::dongle_config config = emu::scenario(name, image);
        if (tweak)
            tweak(config);
        host.reset();
        dongle = std::make_unique<emu::dongle_model>(std::move(config));
        host = std::make_unique<hand_host>(*dongle);
    }

    // Application mode: identity query, then the switch command.
    void switch_to_bootloader()
    {
        ASSERT_TRUE(host->open_app());
        host->send(APP_OTA_CMD_ENTER_OTA);
    }
};

inline std::uint16_t le16(const bytes& r, std::size_t at)
{
    return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8);
}

} // namespace zt461k::emu_test
