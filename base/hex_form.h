#pragma once

#include <cstdint>
#include <string>

namespace zt461k {

// "0x" followed by lowercase digits without leading zeros; zero is "0x0".
inline std::string hex_form(std::uint64_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string text = "0x";
    while (n > 0)
        text.push_back(buffer[--n]);
    return text;
}

} // namespace zt461k
