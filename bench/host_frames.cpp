/*
 * Builds the host's reports and reads the dongle's requests without keeping any state. A reference
 * host sends image_info() first, then answers each offset from requested_offset() with the packets
 * data_packet() makes for that block.
 */
#include "host_frames.h"

#include "frame_layer.h"

#include <algorithm>
#include <array>

namespace zt461k::bench {

ota_report image_info(const std::vector<std::uint8_t>& image)
{
    // Bytes not set below stay zero. The image must have at least 52 bytes, as the copy from
    // offset 48 reads four.
    std::array<std::uint8_t, 12> payload{};
    std::copy_n(image.begin() + 48, 4, payload.begin());
    payload[5] = 0x80;
    std::copy_n(image.begin() + 25, 4, payload.begin() + 8);
    return build_report(APP_OTA_CMD_OTA_IMAGE_INFO, payload);
}

ota_report data_packet(const std::vector<std::uint8_t>& image, std::uint32_t offset, std::size_t packet)
{
    std::array<std::uint8_t, 5 + 52> payload{};
    // The offset goes out low byte first: 0x00012300 becomes 00 23 01 00.
    for (std::size_t i = 0; i < 4; ++i)
        payload[i] = static_cast<std::uint8_t>(offset >> (8 * i));
    payload[4] = APP_OTA_PACKET_SUB_OFFSETS[packet];
    const std::size_t length = APP_OTA_PACKET_LENGTHS[packet];
    const std::size_t start = std::size_t{offset} + payload[4];
    for (std::size_t i = 0; i < length; ++i)
        payload[5 + i] = start + i < image.size() ? image[start + i] : std::uint8_t{0xFF};
    // Only the bytes in use are sent, so a shorter packet gives a shorter payload.
    return build_report(APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ, std::span(payload).first(5 + length));
}

std::optional<std::uint32_t> requested_offset(std::span<const std::uint8_t> report, std::uint8_t& status)
{
    // Byte 9 is the last one read, hence at least 10. `status` is left untouched when the report
    // is refused.
    if (report.size() < 10 || report[0] != APP_OTA_IN_REPORT_ID || report[3] != APP_OTA_CMD_DATA_REQ)
        return std::nullopt;
    status = report[9];
    // Each byte is widened to unsigned before its shift, since a plain byte would be promoted to a
    // signed int.
    return static_cast<std::uint32_t>(report[5]) | static_cast<std::uint32_t>(report[6]) << 8 |
           static_cast<std::uint32_t>(report[7]) << 16 | static_cast<std::uint32_t>(report[8]) << 24;
}

} // namespace zt461k::bench
