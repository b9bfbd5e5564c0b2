// Firmware images for the emulated dongle: a built-in demo image, and images
// of any size for tests and benchmarks. The header names the emulated
// dongle's default identity, so that an update of it succeeds as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt461k::emu {

// A few KiB and deliberately not a whole number of 256-byte blocks, so that
// the 0xFF fill of the last block is part of every demo.
inline constexpr std::size_t demo_image_size = 5000;

// Header: product ID at 25, vendor ID at 27 (little-endian), the version text
// "ZT461K_DEMO_V1.02" at 31..47, the file size at 48..51 and the 32-bit sum
// of the bytes from 60 on at 56..59. The rest is deterministic noise, the
// same for every call with the same arguments. An image shorter than the
// header keeps only the header bytes that fit.
std::vector<std::uint8_t> make_demo_image(std::size_t size = demo_image_size, std::uint16_t pid = 0x2f3,
                                          std::uint16_t vid = 0x145f);

} // namespace zt461k::emu
