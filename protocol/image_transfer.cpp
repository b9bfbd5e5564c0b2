/*
 * Announces the image and then answers the bootloader's block requests until it reports a final
 * status. send_image_info must run first on the session: it leaves in transfer_mark the point from
 * which wait_data_req looks for requests, so one that arrives right behind the acceptance is still
 * served. For each request, wait_data_req has send_ota_data write the block as several packets,
 * none of which waits for an answer of its own.
 */
#include "image_transfer.h"

#include "hex_form.h"
#include "line_writer.h"
#include "ota_session.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zt461k {

namespace {

constexpr std::size_t image_info_bytes = OTA_FILE_SIZE_OFFSET + 4;

// The line of every block, built on the stack: a dongle asks for a block
// every few milliseconds, and a tray's dongles share the CPU.
void block_line(line_writer& out, std::uint32_t offset)
{
    constexpr std::string_view start = "Rx data req offset=";
    std::array<char, start.size() + hex_form_max> text;
    std::copy(start.begin(), start.end(), text.begin());
    const std::size_t size = start.size() + write_hex_form(text.data() + start.size(), offset);
    out.line(std::string_view(text.data(), size));
}

bool interrupted(const ota_session& s)
{
    if (s.interrupt == nullptr || !s.interrupt->requested())
        return false;
    s.out.line("OTA interrupted: the update is incomplete, run the tool again");
    return true;
}

} // namespace

int send_image_info(ota_session& s)
{
    // An acceptance left from an earlier announcement would otherwise pass for the answer to this
    // one.
    s.rx.clear_imageflag();
    s.out.line("send image info");

    const auto& bin = s.image.ota_bin;
    if (bin.size() < image_info_bytes) {
        s.out.line("Ota file too short to announce: " + std::to_string(bin.size()) + " bytes");
        return -1;
    }
    const std::uint16_t pid = s.image.ota_file_pid;
    const std::uint16_t vid = s.image.ota_file_vid;
    // The size bytes go out in the order the file holds them, the IDs low byte first: 0x1234 is
    // sent as 0x34, 0x12.
    const std::array<std::uint8_t, 12> payload = {
        bin[OTA_FILE_SIZE_OFFSET],
        bin[OTA_FILE_SIZE_OFFSET + 1],
        bin[OTA_FILE_SIZE_OFFSET + 2],
        bin[OTA_FILE_SIZE_OFFSET + 3],
        0x00,
        0x80,
        0x00,
        0x00,
        static_cast<std::uint8_t>(pid & 0xFF),
        static_cast<std::uint8_t>(pid >> 8),
        static_cast<std::uint8_t>(vid & 0xFF),
        static_cast<std::uint8_t>(vid >> 8),
    };

    const rx_mark mark = arm_wait(s.rx);
    // A bootloader may follow its answer with the first data request at
    // once; the data service starts looking from here so that it sees it.
    s.transfer_mark = mark;
    s.dev.write(build_report(APP_OTA_CMD_OTA_IMAGE_INFO, payload));

    if (s.wait_rsp(mark) != 0) {
        s.out.line("no rsp");
        return -1;
    }
    // The flag is tested instead of the latest frame, because a data request may already have
    // replaced the answer there.
    if (s.rx.imageflag()) {
        s.out.line("Ota start wait device data req");
        return 0;
    }
    const ota_frame frame = s.rx.latest().frame;
    s.out.line("Image error rsp=" + (frame.has(5) ? hex_form(frame.at(4)) : std::string("none")));
    return -1;
}

void send_ota_data(ota_session& s, std::uint32_t offset, std::uint8_t sub_offset, std::uint8_t len)
{
    // Room for the five offset bytes and at most 52 image bytes, so len must not exceed 52.
    std::array<std::uint8_t, 5 + 52> payload{};
    payload[0] = static_cast<std::uint8_t>(offset);
    payload[1] = static_cast<std::uint8_t>(offset >> 8);
    payload[2] = static_cast<std::uint8_t>(offset >> 16);
    payload[3] = static_cast<std::uint8_t>(offset >> 24);
    payload[4] = sub_offset;

    const auto& bin = s.image.ota_bin;
    // Added in 64 bits, so that an offset near the top of the 32-bit range cannot wrap round to
    // the start of the image.
    const std::uint64_t start = static_cast<std::uint64_t>(offset) + sub_offset;
    const auto data = std::span(payload).subspan(5, len);
    std::fill(data.begin(), data.end(), std::uint8_t{0xFF});
    // With 20 image bytes left and a len of 52, the packet carries those 20 and then 32 bytes of
    // 0xFF.
    if (start < bin.size()) {
        const std::size_t n = std::min<std::size_t>(len, bin.size() - static_cast<std::size_t>(start));
        std::copy_n(bin.begin() + static_cast<std::ptrdiff_t>(start), n, data.begin());
    }
    s.dev.write(build_report(APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ, std::span(payload).first(5u + len)));
}

int wait_data_req(ota_session& s)
{
    pad_ota_image(s.image);
    if (s.interrupt != nullptr)
        s.interrupt->hold();
    rx_mark mark = s.transfer_mark;
    for (;;) {
        // Only here, between two blocks, may a stop end the transfer.
        if (interrupted(s))
            return 1;
        if (s.wait_rsp(mark) != 0) {
            // Silence alone does not end the transfer: while the device is still connected, the
            // wait starts again with the same mark.
            if (s.dev.device->disconnected()) {
                s.out.line("Device disconnected");
                return 1;
            }
            continue;
        }
        const rx_snapshot latest = s.rx.latest();
        // The mark comes from the same snapshot as the frame. A count read separately could
        // include a newer request, which the next wait would then miss.
        mark = latest.seq;
        const ota_frame& frame = latest.frame;
        // A request too short to hold its offset and status is ignored.
        if (frame.command() != APP_OTA_CMD_DATA_REQ || !frame.has(9))
            continue;

        const std::uint8_t status = frame.at(8);
        if (status == 0) {
            const std::uint32_t req_offset = frame.le32(4);
            block_line(s.out, req_offset);
            for (std::size_t i = 0; i < APP_OTA_PACKET_SUB_OFFSETS.size(); ++i)
                send_ota_data(s, req_offset, APP_OTA_PACKET_SUB_OFFSETS[i], APP_OTA_PACKET_LENGTHS[i]);
            // Reported once the whole block is written; the size is that of the image as padded
            // above.
            if (s.progress != nullptr)
                s.progress->block_served(req_offset, s.image.ota_bin.size());
        } else if (status == 1) {
            s.out.line("OTA Success!");
            return 0;
        } else {
            s.out.line("OTA Error=" + hex_form(status));
            return 1;
        }
    }
}

} // namespace zt461k
