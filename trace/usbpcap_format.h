// The USBPcap link type (LINKTYPE_USBPCAP) and its packet header's fields:
// the trace writes them, the replay reads them in every USBPcap capture.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zt461k {

inline constexpr std::uint32_t linktype_usbpcap = 249;
inline constexpr std::size_t usbpcap_header_size = 27;

namespace usbpcap {

inline constexpr std::size_t control_header_size = 28; // the header and the control stage

inline constexpr std::uint16_t urb_function_bulk_or_interrupt_transfer = 0x0009;
inline constexpr std::uint8_t info_pdo_to_fdo = 0x01; // on its way back up from the device: a completion

// The transfer types; other values (IRP information) carry no transfer.
inline constexpr std::uint8_t transfer_isochronous = 0;
inline constexpr std::uint8_t transfer_interrupt = 1;
inline constexpr std::uint8_t transfer_control = 2;
inline constexpr std::uint8_t transfer_bulk = 3;

inline constexpr std::uint8_t control_stage_setup = 0;

inline constexpr std::uint32_t usbd_status_success = 0;
inline constexpr std::uint32_t usbd_status_device_gone = 0xC0007000;

} // namespace usbpcap

} // namespace zt461k
