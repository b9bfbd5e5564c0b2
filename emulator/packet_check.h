// The bootloader's check of one data packet from the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zt461k::emu {

// 0 when `report` is packet `packet_index` (0 to 4) of the block at
// `block_offset`, carrying exactly the bytes of `image` there (0xFF past its
// end); otherwise the status code of the first fault found (status::...).
std::uint8_t check_data_packet(std::span<const std::uint8_t> report, std::uint32_t block_offset,
                               std::size_t packet_index, std::span<const std::uint8_t> image);

} // namespace zt461k::emu
