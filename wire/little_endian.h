// Little-endian numbers in byte buffers, as every field of the wire format
// and of the image header is stored, and the trace's capture records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zt461k {

// The `width` bytes (at most 4) from `at` as a little-endian number; bytes
// past the end of `bytes` read as 0.
constexpr std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = value << 8 | (at + i < bytes.size() ? bytes[at + i] : 0u);
    return value;
}

constexpr std::uint16_t read_le16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(read_le(bytes, at, 2));
}

constexpr std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return read_le(bytes, at, 4);
}

// Writes the low `width` bytes of `value` from `at`; those past the end of
// `bytes` are left out.
constexpr void write_le(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends the low `width` bytes (at most 8) of `value` to `out`, a string
// or a vector of bytes.
template <typename Bytes> void append_le(Bytes& out, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<typename Bytes::value_type>(value >> (8 * i)));
}

} // namespace zt461k
