// The reports the emulated dongle sends: one frame each, under report ID
// 0x24, addressed from the dongle to the host, zero-filled to 64 bytes.
//
// Built here on purpose, not with the tool's frame code: the emulator is the
// tool's independent partner, and a shared builder would carry the tool's
// mistakes into its answers and hide them from the tests. Only the wire
// constants and the checksum are shared.
#pragma once

#include "dongle_model.h"

#include <cstdint>
#include <span>

namespace zt461k::emu {

device_report device_frame(std::size_t interface_index, std::uint8_t command, std::span<const std::uint8_t> payload);

device_report identity_answer(std::size_t interface_index, reported_ids identity);
device_report image_info_answer(std::size_t interface_index, std::uint8_t status);
// Status 0 asks for the block at `offset`; any other status ends the transfer.
device_report data_request(std::size_t interface_index, std::uint32_t offset, std::uint8_t status);

// The same report with its checksum byte off by one.
device_report with_bad_checksum(device_report report);

device_report malformed_report(std::size_t interface_index, malformed_kind kind);

} // namespace zt461k::emu
