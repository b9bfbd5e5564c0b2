// Finding the dongle's update interface among its HID interfaces.
#pragma once

#include "hid_port.h"

#include <cstdint>
#include <span>
#include <vector>

namespace zt461k {

struct ota_session;

// Whether an interface with these output report IDs is one an update can
// use: it declares exactly two. An update opens the first such interface in
// enumeration order.
bool is_update_interface(std::span<const std::uint8_t> output_reports);

// The interfaces under these IDs at the session's location (all of them when
// it has none).
std::vector<hid_interface_info> interfaces_here(const ota_session& session, std::uint64_t pid, std::uint64_t vid);

// Enumerates afresh, opens the first interface at the session's location that
// declares exactly two output reports, hooks it up to the receive callback
// and prints "63".
// Returns 0 with session.dev set, or -1 after printing why not. An interface
// whose open the system refuses is passed over; when no interface is
// selected, the first such refusal is thrown (hid_open_refused) instead of
// the line.
int open_usb_device(ota_session& session, std::uint64_t pid, std::uint64_t vid);

} // namespace zt461k
