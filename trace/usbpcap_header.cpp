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

} // namespace zt461k
