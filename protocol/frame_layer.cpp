/*
 * Builds outgoing reports around a one-byte sum and turns incoming ones into frames that a waiting
 * thread can pick up. sample_handler checks an input report and passes it to rx_state::store,
 * which keeps the latest frame and, for a valid one, raises the count that wait_rsp watches. A
 * caller takes its mark, writes the request, waits on that mark and then reads latest(); a mark
 * taken after the write could already include the answer.
 */
#include "frame_layer.h"

#include "line_writer.h"
#include "little_endian.h"
#include "sleeper.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace zt461k {

std::uint16_t get_check_sum(std::span<const std::uint8_t> frame)
{
    if (frame.size() <= APP_OTA_FRAME_LEN)
        return 0;
    const std::size_t count = std::min<std::size_t>(frame[APP_OTA_FRAME_LEN], frame.size());
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint16_t>(sum + frame[i]);
    return sum;
}

ota_report build_report(std::uint8_t command, std::span<const std::uint8_t> payload)
{
    assert(payload.size() <= APP_OTA_REPORT_SIZE - 6);
    ota_report report{};
    // Twelve payload bytes give a length of 16: they fill report[5] to report[16], and the
    // checksum goes into report[17].
    const auto length = static_cast<std::uint8_t>(4 + payload.size());
    report[0] = APP_OTA_OUT_REPORT_ID;
    report[1] = APP_OTA_ADDR_DONGLE;
    report[2] = APP_OTA_ADDR_HOST;
    report[3] = command;
    report[4] = length;
    std::copy(payload.begin(), payload.end(), report.begin() + 5);
    // Needs report[4] filled first, since the sum takes its byte count from there; only the low
    // byte of the sum is sent.
    report[length + 1] = static_cast<std::uint8_t>(get_check_sum(std::span(report).subspan(1)));
    return report;
}

std::uint16_t ota_frame::le16(std::size_t offset) const
{
    return read_le16(bytes, offset);
}

std::uint32_t ota_frame::le32(std::size_t offset) const
{
    return read_le32(bytes, offset);
}

rx_snapshot rx_state::latest() const
{
    std::lock_guard lock(data_->mutex);
    return {data_->hid_rx_data, data_->validated.count()};
}

std::uint64_t rx_state::validated_count() const
{
    return data_->validated.count();
}

bool rx_state::imageflag() const
{
    std::lock_guard lock(data_->mutex);
    return data_->imageflag;
}

void rx_state::clear_imageflag()
{
    std::lock_guard lock(data_->mutex);
    data_->imageflag = false;
}

void rx_state::store(std::span<const std::uint8_t> frame, bool image_accepted, bool validated)
{
    data& d = *data_;
    std::lock_guard lock(d.mutex);
    if (!frame.empty()) {
        const std::size_t n = std::min(frame.size(), d.hid_rx_data.bytes.size());
        std::copy_n(frame.begin(), n, d.hid_rx_data.bytes.begin());
        d.hid_rx_data.size = n;
    }
    if (image_accepted)
        d.imageflag = true;
    // Raised after the copy, so that a woken waiter finds its frame in latest().
    if (validated)
        d.validated.raise();
}

void sample_handler(rx_state& rx, line_writer& out, std::span<const std::uint8_t> data)
{
    if (data.empty() || data[0] != APP_OTA_IN_REPORT_ID)
        return;

    // The image-accepted test looks at the raw report, whatever the checksum.
    const bool image_accepted =
        data.size() > 5 && data[3] == (APP_OTA_CMD_RSP | APP_OTA_CMD_OTA_IMAGE_INFO) && data[5] == 0;

    const std::size_t length = data.size() > 4 ? data[4] : 0;
    if (length < 3 || data.size() < length + 2) {
        rx.store({}, image_accepted, false);
        out.line("rx checksum error");
        return;
    }

    const auto frame = data.subspan(1, length + 1);
    const bool valid = frame[length] == static_cast<std::uint8_t>(get_check_sum(frame));
    // A frame with a bad sum still becomes the latest, but as it does not raise the count it ends
    // no wait.
    rx.store(frame, image_accepted, valid);
    if (!valid)
        out.line("rx checksum error");
}

int wait_rsp(const rx_state& rx, rx_mark mark, int time_cnt, sleeper& sleep, line_writer& out)
{
    int waitcnt = 0;
    while (rx.validated_count() == mark) {
        // The 1 ms steps up to the next "wait rsp" line or the end of the
        // wait; they end early only when a frame has come.
        const int steps = std::max(1, std::min(100 - waitcnt % 100, time_cnt + 1 - waitcnt));
        const int passed = sleep.sleep_steps_until_raised(std::chrono::milliseconds(1), steps, rx.arrivals(), mark);
        waitcnt += passed;
        // A frame came early, so the loop test decides; falling through with waitcnt still 0 would
        // print "wait rsp".
        if (passed < steps)
            continue;
        if (waitcnt % 100 == 0)
            out.line("wait rsp");
        // With time_cnt 1000, ten full rounds reach 1000 and a single further step makes 1001,
        // which ends the wait.
        if (waitcnt > time_cnt)
            break;
    }
    return rx.validated_count() != mark ? 0 : -1;
}

} // namespace zt461k
