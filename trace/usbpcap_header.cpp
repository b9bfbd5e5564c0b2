/*
 * Serialises one interrupt transfer, header fields first and payload last, in little-endian order.
 */
#include "usbpcap_header.h"

#include "little_endian.h"

namespace zt461k {

using namespace usbpcap;

std::vector<std::uint8_t> usbpcap_packet(const usbpcap_record& record)
{
    std::vector<std::uint8_t> out;
    out.reserve(usbpcap_header_size + record.data.size());
    // The widths appended below add up to the 27 announced here (2+8+4+2+1+2+2+1+1+4), so changing
    // one would shift every later field.
    append_le(out, usbpcap_header_size, 2);
    append_le(out, record.irp_id, 8);
    append_le(out, usbd_status_success, 4);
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
