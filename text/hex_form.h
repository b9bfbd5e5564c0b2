// Numbers in hexadecimal, as the tool prints and reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt461k {

inline constexpr char lower_hex_digits[] = "0123456789abcdef";
inline constexpr char upper_hex_digits[] = "0123456789ABCDEF";

// "0x" followed by lowercase digits without leading zeros; zero is "0x0".
std::string hex_form(std::uint64_t value);

// The most characters that hex_form gives.
inline constexpr std::size_t hex_form_max = 18;

// hex_form's text written to `out`, which has room for hex_form_max
// characters; returns how many it wrote. For lines built without the heap.
std::size_t write_hex_form(char* out, std::uint64_t value);

// `value` as exactly `digits` uppercase digits, appended to `out`.
void append_upper_hex(std::string& out, std::uint64_t value, int digits);

// A base-16 number, with or without 0x/0X. No range check: a value wider than
// 64 bits is kept saturated.
std::optional<std::uint64_t> parse_hex_id(std::string_view text);

} // namespace zt461k
