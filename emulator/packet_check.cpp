/*
 * Compares a report with the one packet expected, from the outside in: fixed header bytes, length
 * range, checksum, position, exact length, zero padding, then the data. The order matters, because
 * the length must be bounded before it can locate the checksum or the padding. The first mismatch
 * decides the status, so a report with several faults yields only the earliest one's code.
 */
#include "packet_check.h"

#include "dongle_model.h"
#include "frame_layer.h"

namespace zt461k::emu {

namespace {

constexpr std::size_t header_bytes = 5;  // report ID, two addresses, command, length
constexpr std::size_t packet_fields = 5; // block offset, sub-offset

std::uint32_t le32(std::span<const std::uint8_t> b)
{
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

} // namespace

std::uint8_t check_data_packet(std::span<const std::uint8_t> report, std::uint32_t block_offset,
                               std::size_t packet_index, std::span<const std::uint8_t> image)
{
    if (report.size() != APP_OTA_REPORT_SIZE || report[0] != APP_OTA_OUT_REPORT_ID ||
        report[1] != APP_OTA_ADDR_DONGLE || report[2] != APP_OTA_ADDR_HOST ||
        report[3] != (APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ))
        return status::NOT_A_PACKET;

    // The length byte is taken on trust only as far as the report reaches.
    const std::size_t length = report[4];
    // The length counts addresses, command, itself, fields and data, at least 9; the report ID and
    // the checksum are the two bytes outside it.
    if (length < 4 + packet_fields || length + 2 > APP_OTA_REPORT_SIZE)
        return status::PACKET_LENGTH;
    const auto frame = report.subspan(1, length + 1);
    if (frame[length] != static_cast<std::uint8_t>(get_check_sum(frame)))
        return status::CHECKSUM;

    const auto fields = report.subspan(header_bytes, packet_fields);
    if (le32(fields) != block_offset)
        return status::BLOCK_OFFSET;
    const std::uint8_t sub_offset = APP_OTA_PACKET_SUB_OFFSETS[packet_index];
    if (fields[4] != sub_offset)
        return status::SUB_OFFSET;
    const std::size_t data_len = APP_OTA_PACKET_LENGTHS[packet_index];
    if (length != 4 + packet_fields + data_len)
        return status::PACKET_LENGTH;
    for (std::size_t i = length + 2; i < report.size(); ++i)
        if (report[i] != 0)
            return status::DIRTY_PADDING;

    const auto data = report.subspan(header_bytes + packet_fields, data_len);
    // Widened to 64 bits so that an offset near the top of the 32-bit range runs past the image
    // and expects 0xFF instead of wrapping to its start.
    const std::uint64_t start = static_cast<std::uint64_t>(block_offset) + sub_offset;
    for (std::size_t i = 0; i < data_len; ++i) {
        const std::uint64_t at = start + i;
        const std::uint8_t expected = at < image.size() ? image[static_cast<std::size_t>(at)] : 0xFF;
        if (data[i] != expected)
            return status::DATA_MISMATCH;
    }
    return 0;
}

} // namespace zt461k::emu
