// The frame inside every HID report, the checksum, and the receive path that
// the HID delivery thread feeds and the main thread waits on.
#pragma once

#include "ota_constants.h"
#include "wake_signal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace zt461k {

class line_writer;
class sleeper;

// Sum of the first frame[3] bytes of `frame` (fewer if the span is shorter).
std::uint16_t get_check_sum(std::span<const std::uint8_t> frame);

// A zero-filled 64-byte host report carrying one frame: report ID 0x4F, the
// dongle and host addresses, `command`, L = 4 + payload size, the payload and
// the checksum. The payload holds at most 58 bytes.
ota_report build_report(std::uint8_t command, std::span<const std::uint8_t> payload);

// A received frame: frame bytes 0 to L, checksum included. Readers ask has()
// before they take a field, so that a short frame is never read past and its
// checksum is never taken for a field.
struct ota_frame {
    std::array<std::uint8_t, 256> bytes{};
    std::size_t size = 0;

    // Frame bytes 0 to count - 1 all come before the checksum (L >= count).
    bool has(std::size_t count) const { return size > count; }
    std::uint8_t at(std::size_t offset) const { return bytes[offset]; }
    std::uint8_t command() const { return has(APP_OTA_FRAME_CMD + 1) ? bytes[APP_OTA_FRAME_CMD] : 0xFF; }
    std::uint16_t le16(std::size_t offset) const;
    std::uint32_t le32(std::size_t offset) const;
};

// The latest frame together with the number of validated frames received up
// to and including it.
struct rx_snapshot {
    ota_frame frame;
    std::uint64_t seq = 0;
};

// Shared by the HID delivery thread (writer) and the main thread (reader).
// Everything is guarded by one lock, so a reader always takes a whole frame
// and sees the image flag and the validated count as they were set with it.
//
// The response flag of the protocol is kept as a count of validated frames: a
// wait is armed with the count before its request is written and ends when
// the count has moved past it, so an answer that arrives before the wait
// starts is never lost. The count is a wake signal, raised as each validated
// frame is stored, so that a wait ends the moment its answer is there.
//
// The data is held on the heap and freed when the receive state ends, so that
// a delivery thread which outlives its receive state writes into freed memory,
// which AddressSanitizer reports, instead of into stack bytes that another
// object may have by then.
class rx_state {
public:
    rx_snapshot latest() const;
    std::uint64_t validated_count() const;
    // Raised once per validated frame; its count is validated_count().
    const wake_signal& arrivals() const { return data_->validated; }
    // Where waits read the device's input themselves (see hid_handle).
    void fetch_from(std::weak_ptr<wake_source> source) { data_->validated.fetch_from(std::move(source)); }
    bool imageflag() const;
    void clear_imageflag();

    // Stores one frame as the latest (sample_handler's job).
    void store(std::span<const std::uint8_t> frame, bool image_accepted, bool validated);

private:
    struct data {
        std::mutex mutex;
        ota_frame hid_rx_data;
        bool imageflag = false;
        wake_signal validated; // raised with the lock held
    };
    std::unique_ptr<data> data_ = std::make_unique<data>();
};

// The receive callback: one input report, report ID first.
//
// Reports with another report ID are ignored. A report that is too short for
// the frame its length byte announces (L below 3, or fewer than L + 2 bytes
// delivered) is counted as a checksum failure: "rx checksum error" is
// printed, the wait goes on, and the latest frame is left as it was, since
// there is no whole frame to keep.
void sample_handler(rx_state& rx, line_writer& out, std::span<const std::uint8_t> data);

// Marks the start of a wait, before its request is written.
using rx_mark = std::uint64_t;
inline rx_mark arm_wait(const rx_state& rx)
{
    // Input that came before counts before the mark, as where a thread of the
    // backend stored it at once.
    rx.arrivals().fetch_pending();
    return rx.validated_count();
}

// Polls in 1 ms sleeps until a frame validated after `mark` is there (0) or
// `time_cnt` polls have passed (-1); prints "wait rsp" every 100 polls. A
// frame validated during a poll ends it, and the wait, at once: the poll is
// not counted, since the dongle did not leave it unanswered.
int wait_rsp(const rx_state& rx, rx_mark mark, int time_cnt, sleeper& sleep, line_writer& out);

} // namespace zt461k
