#include "usbpcap_header.h"

#include "little_endian.h"

namespace zt461k {

namespace {

constexpr std::uint16_t urb_function_bulk_or_interrupt_transfer = 0x0009;
constexpr std::uint8_t info_pdo_to_fdo = 0x01; // the completion, on its way up from the device
constexpr std::uint8_t transfer_interrupt = 1;

} // namespace

std::vector<std::uint8_t> usbpcap_packet(const usbpcap_record& record)
{
    std::vector<std::uint8_t> out;
    out.reserve(usbpcap_header_size + record.data.size());
    append_le(out, usbpcap_header_size, 2);
    append_le(out, record.irp_id, 8);
    append_le(out, 0, 4); // USBD_STATUS_SUCCESS
    append_le(out, urb_function_bulk_or_interrupt_transfer, 2);
    append_le(out, record.direction == usb_direction::in ? info_pdo_to_fdo : 0, 1);
    append_le(out, record.bus, 2);
    append_le(out, record.device, 2);
    append_le(out, record.endpoint, 1);
    append_le(out, transfer_interrupt, 1);
    append_le(out, record.data.size(), 4);
    out.insert(out.end(), record.data.begin(), record.data.end());
    return out;
}

} // namespace zt461k
