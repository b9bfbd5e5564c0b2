// The pcapng block types the trace writes and reads back.
#pragma once

#include <cstdint>

namespace zt461k::pcapng {

inline constexpr std::uint32_t section_header_block = 0x0A0D0D0A;
inline constexpr std::uint32_t interface_description_block = 1;
inline constexpr std::uint32_t enhanced_packet_block = 6;
// Written in the writer's byte order; read swapped, it tells a reader the
// file comes from a machine of the other order.
inline constexpr std::uint32_t byte_order_magic = 0x1A2B3C4D;

} // namespace zt461k::pcapng
