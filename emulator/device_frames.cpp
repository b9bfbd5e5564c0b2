/*
 * Builds the dongle's outgoing reports as plain byte arrays. device_frame lays out header, payload
 * and checksum, and the answer builders pack their fields low byte first and pass them to it. The
 * faulty variants start from a finished good report and change one thing, so that the rest of the
 * frame stays as a host expects it.
 */
#include "device_frames.h"

#include "frame_layer.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace zt461k::emu {

device_report device_frame(std::size_t interface_index, std::uint8_t command, std::span<const std::uint8_t> payload)
{
    // Report ID, two addresses, command, length and checksum take six bytes, which leaves 58 of
    // the 64 for the payload.
    assert(payload.size() <= APP_OTA_REPORT_SIZE - 6);
    device_report r;
    r.interface_index = interface_index;
    r.size = APP_OTA_REPORT_SIZE;
    // Counts the two addresses, the command, the length byte itself and the payload. An identity
    // answer with 4 payload bytes gets length 8: payload at 5..8, checksum at 9.
    const auto length = static_cast<std::uint8_t>(4 + payload.size());
    r.data[0] = APP_OTA_IN_REPORT_ID;
    r.data[1] = APP_OTA_ADDR_HOST;
    r.data[2] = APP_OTA_ADDR_DONGLE;
    r.data[3] = command;
    r.data[4] = length;
    std::copy(payload.begin(), payload.end(), r.data.begin() + 5);
    r.data[length + 1u] = static_cast<std::uint8_t>(get_check_sum(std::span(r.data).subspan(1)));
    return r;
}

device_report identity_answer(std::size_t interface_index, reported_ids identity)
{
    const std::array<std::uint8_t, 4> payload = {
        static_cast<std::uint8_t>(identity.pid & 0xFF), static_cast<std::uint8_t>(identity.pid >> 8),
        static_cast<std::uint8_t>(identity.vid & 0xFF), static_cast<std::uint8_t>(identity.vid >> 8)};
    return device_frame(interface_index, APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO, payload);
}

device_report image_info_answer(std::size_t interface_index, std::uint8_t status)
{
    const std::array<std::uint8_t, 1> payload = {status};
    return device_frame(interface_index, APP_OTA_CMD_RSP | APP_OTA_CMD_OTA_IMAGE_INFO, payload);
}

device_report data_request(std::size_t interface_index, std::uint32_t offset, std::uint8_t status)
{
    const std::array<std::uint8_t, 5> payload = {
        static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
        static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24), status};
    return device_frame(interface_index, APP_OTA_CMD_DATA_REQ, payload);
}

device_report with_bad_checksum(device_report report)
{
    // A checksum of 0xFF wraps to 0, which still differs from the right one.
    const std::size_t at = report.data[4] + 1u;
    report.data[at] = static_cast<std::uint8_t>(report.data[at] + 1);
    return report;
}

device_report malformed_report(std::size_t interface_index, malformed_kind kind)
{
    device_report r = data_request(interface_index, 0, 0);
    switch (kind) {
    case malformed_kind::zero_length:
        r.data[4] = 0;
        break;
    case malformed_kind::length_past_report:
        r.data[4] = 200;
        break;
    case malformed_kind::truncated_report:
        r.size = 8; // ends inside the offset field
        break;
    case malformed_kind::foreign_report_id:
        // The checksum still holds, because the sum starts after the report ID.
        r.data[0] = APP_OTA_IN_REPORT_ID + 1;
        break;
    }
    return r;
}

} // namespace zt461k::emu
