/*
 * Turns a packet captured by USBPcap into a transfer record. Each length is checked before the
 * bytes behind it are read. A malformed packet yields the reason as text, and a transfer type not
 * handled here yields an empty reading with no text.
 */
#include "usbpcap_packet.h"

#include "little_endian.h"
#include "usbpcap_format.h"

#include <algorithm>

namespace zt461k::replay {

using namespace usbpcap;

usb_transfer_reading read_usbpcap_packet(std::span<const std::uint8_t> packet)
{
    if (packet.size() < usbpcap_header_size)
        return {std::nullopt, "it is shorter than the " + std::to_string(usbpcap_header_size) + "-byte USBPcap header"};
    const std::size_t header = read_le16(packet, 0);
    const std::uint8_t transfer = packet[22];
    if (transfer == transfer_isochronous || transfer > transfer_bulk)
        return {};
    // A control header also holds the stage byte, read below at offset 27; this minimum, with the
    // packet size check after it, keeps that read inside the packet.
    const std::size_t least = transfer == transfer_control ? control_header_size : usbpcap_header_size;
    if (header < least)
        return {std::nullopt, "its USBPcap header length " + std::to_string(header) + " is less than " +
                                  std::to_string(least) + " bytes"};
    if (packet.size() < header)
        return {std::nullopt, "it is shorter than its USBPcap header length " + std::to_string(header)};

    usb_transfer t;
    t.urb = static_cast<std::uint64_t>(read_le32(packet, 2)) | static_cast<std::uint64_t>(read_le32(packet, 6)) << 32;
    t.completion = (packet[16] & info_pdo_to_fdo) != 0;
    t.type = transfer == transfer_interrupt ? usb_transfer_type::interrupt
             : transfer == transfer_control ? usb_transfer_type::control
                                            : usb_transfer_type::bulk;
    t.bus = read_le16(packet, 17);
    t.address = read_le16(packet, 19);
    t.endpoint = packet[21];
    const std::uint32_t status = read_le32(packet, 10);
    // The status counts on a completion alone, so a submission is never marked failed.
    t.failed = t.completion && status != 0;
    t.device_gone = t.failed && status == usbd_status_device_gone;

    const std::uint32_t length = read_le32(packet, 23);
    // The packet holds at least its header here, so the subtraction cannot wrap. A length of 64
    // with 40 bytes captured gives a 40-byte view and sets data_cut.
    const std::size_t present = std::min<std::size_t>(length, packet.size() - header);
    std::span<const std::uint8_t> data = packet.subspan(header, present);
    t.data_cut = present < length;
    if (transfer == transfer_control && !t.completion && packet[27] == control_stage_setup) {
        if (data.size() < 8)
            return {std::nullopt, "its control setup stage holds less than the 8-byte setup packet"};
        std::array<std::uint8_t, 8> setup{};
        std::copy_n(data.begin(), setup.size(), setup.begin());
        t.setup = setup;
        data = data.subspan(8);
    }
    t.data = data;
    return {t, ""};
}

} // namespace zt461k::replay
