/*
 * Turns one usbmon record into a usb_transfer: the link type decides the header size, the fixed
 * header fields give the transfer's identity and outcome, and the bytes after the header become
 * its data. That data is a view into the packet, so the packet's bytes must outlive the result.
 */
#include "usbmon_packet.h"

#include "little_endian.h"

#include <algorithm>
#include <string>

namespace zt461k::replay {

namespace {

constexpr std::size_t usb_linux_header_size = 48;
constexpr std::size_t usb_linux_mmapped_header_size = 64;

// usbmon's transfer types, which differ from USB's own numbering.
constexpr std::uint8_t usbmon_isochronous = 0;
constexpr std::uint8_t usbmon_interrupt = 1;
constexpr std::uint8_t usbmon_control = 2;

// Linux's error numbers, whatever machine reads the capture.
constexpr std::int32_t linux_enodev = 19;
constexpr std::int32_t linux_eshutdown = 108;

// The status is a negated error number: the bytes ED FF FF FF read as -19.
std::int32_t signed32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::int32_t>(read_le32(bytes, at));
}

} // namespace

usb_transfer_reading read_usbmon_packet(std::span<const std::uint8_t> packet, std::uint32_t link_type)
{
    // Both headers agree in their first 48 bytes, which hold all the fields read below; the longer
    // one only moves the data to offset 64.
    const std::size_t header =
        link_type == linktype_usb_linux_mmapped ? usb_linux_mmapped_header_size : usb_linux_header_size;
    if (packet.size() < header)
        return {std::nullopt, "it is shorter than the " + std::to_string(header) + "-byte usbmon header"};
    const std::uint8_t event = packet[8];
    const std::uint8_t type = packet[9];
    if (event != 'S' && event != 'C' && event != 'E')
        return {std::nullopt, "its usbmon event type is neither S, C nor E"};
    // Isochronous records (audio, video) carry descriptors of their own and
    // nothing a HID device sends.
    if (type == usbmon_isochronous)
        return {};

    usb_transfer t;
    t.urb = static_cast<std::uint64_t>(read_le32(packet, 0)) | static_cast<std::uint64_t>(read_le32(packet, 4)) << 32;
    t.completion = event != 'S';
    t.type = type == usbmon_interrupt ? usb_transfer_type::interrupt
             : type == usbmon_control ? usb_transfer_type::control
                                      : usb_transfer_type::bulk;
    t.endpoint = packet[10];
    t.address = packet[11];
    t.bus = read_le16(packet, 12);
    const std::int32_t status = signed32(packet, 28);
    // A submission's status is -EINPROGRESS; an 'E' record is a submission
    // the host controller refused.
    t.failed = event == 'E' || (event == 'C' && status != 0);
    t.device_gone = t.failed && (status == -linux_enodev || status == -linux_eshutdown);
    // A zero flag at byte 14 marks the setup packet at bytes 40 to 47 as present.
    if (event == 'S' && packet[14] == 0) {
        std::array<std::uint8_t, 8> setup{};
        std::copy_n(packet.begin() + 40, setup.size(), setup.begin());
        t.setup = setup;
    }
    if (packet[15] == 0) {
        const std::uint32_t length = read_le32(packet, 32);
        const std::uint32_t captured = read_le32(packet, 36);
        // Bounded by what the packet really holds: with length 64, captured 32 and 40 bytes after
        // the header, 32 are taken and data_cut is set.
        const std::size_t present = std::min<std::size_t>(captured, packet.size() - header);
        t.data = packet.subspan(header, present);
        t.data_cut = present < length;
    }
    return {t, ""};
}

} // namespace zt461k::replay
