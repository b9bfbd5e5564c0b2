#include "usbpcap_header.h"

namespace zt461k {

namespace {

constexpr std::uint16_t urb_function_bulk_or_interrupt_transfer = 0x0009;
constexpr std::uint8_t info_pdo_to_fdo = 0x01; // the completion, on its way up from the device
constexpr std::uint8_t transfer_interrupt = 1;

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get(std::span<const std::uint8_t> in, std::size_t at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | in[at + static_cast<std::size_t>(i)];
    return value;
}

} // namespace

std::vector<std::uint8_t> usbpcap_packet(const usbpcap_record& record)
{
    std::vector<std::uint8_t> out;
    out.reserve(usbpcap_header_size + record.data.size());
    put(out, usbpcap_header_size, 2);
    put(out, record.irp_id, 8);
    put(out, 0, 4); // USBD_STATUS_SUCCESS
    put(out, urb_function_bulk_or_interrupt_transfer, 2);
    put(out, record.direction == usb_direction::in ? info_pdo_to_fdo : 0, 1);
    put(out, record.bus, 2);
    put(out, record.device, 2);
    put(out, record.endpoint, 1);
    put(out, transfer_interrupt, 1);
    put(out, record.data.size(), 4);
    out.insert(out.end(), record.data.begin(), record.data.end());
    return out;
}

std::optional<usbpcap_record> parse_usbpcap_packet(std::span<const std::uint8_t> packet)
{
    if (packet.size() < usbpcap_header_size)
        return std::nullopt;
    const std::uint64_t header = get(packet, 0, 2);
    if (header < usbpcap_header_size || header > packet.size() || packet[22] != transfer_interrupt)
        return std::nullopt;
    const std::uint64_t length = get(packet, 23, 4);
    if (length != packet.size() - header)
        return std::nullopt;
    usbpcap_record r;
    r.irp_id = get(packet, 2, 8);
    r.direction = (packet[16] & info_pdo_to_fdo) != 0 ? usb_direction::in : usb_direction::out;
    r.bus = static_cast<std::uint16_t>(get(packet, 17, 2));
    r.device = static_cast<std::uint16_t>(get(packet, 19, 2));
    r.endpoint = packet[21];
    r.data.assign(packet.begin() + static_cast<std::ptrdiff_t>(header), packet.end());
    return r;
}

} // namespace zt461k
