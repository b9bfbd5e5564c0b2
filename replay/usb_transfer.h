// One USB transfer record of a capture, as both capture formats tell it once
// their link-layer header is read: which device and endpoint, whether the host
// submitted it or the host controller gave it back, and its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zt461k::replay {

enum class usb_transfer_type { isochronous, interrupt, control, bulk };

struct usb_transfer {
    std::uint64_t urb = 0;   // pairs a submission with its completion
    bool completion = false; // false: the host's submission
    usb_transfer_type type = usb_transfer_type::bulk;
    std::uint16_t bus = 0;
    std::uint16_t address = 0;
    std::uint8_t endpoint = 0;                        // with the direction in bit 7 (IN), as USB numbers it
    bool failed = false;                              // the completion reports an error
    bool device_gone = false;                         // ... one that says the device is no longer there
    std::optional<std::array<std::uint8_t, 8>> setup; // a control transfer's setup packet, with its submission
    std::span<const std::uint8_t> data;               // the transfer's bytes that this record carries
    bool data_cut = false;                            // the record carries fewer bytes than the transfer had
};

// A record, or why the packet cannot be read as one.
struct usb_transfer_reading {
    std::optional<usb_transfer> transfer;
    std::string error; // empty when the packet was read (a packet that is no transfer gives neither)
};

} // namespace zt461k::replay
