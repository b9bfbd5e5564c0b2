// The host's side of the transfer at its simplest, for the benchmark's
// reference hosts: the image information, the five packets of a block, and
// the data requests they answer.
#pragma once

#include "ota_constants.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zt461k::bench {

ota_report image_info(const std::vector<std::uint8_t>& image);

// Packet `packet` (0-4) of the block at `offset`, 0xFF past the image's end.
ota_report data_packet(const std::vector<std::uint8_t>& image, std::uint32_t offset, std::size_t packet);

// The block a device report (report ID first) asks for, and in `status` the
// request's status (0: a request; else the final status); none for any
// other report.
std::optional<std::uint32_t> requested_offset(std::span<const std::uint8_t> report, std::uint8_t& status);

} // namespace zt461k::bench
