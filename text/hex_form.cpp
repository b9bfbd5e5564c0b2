/*
 * Turns numbers into hexadecimal text and back, four bits per digit, using the digit tables of the
 * header.
 */
#include "hex_form.h"

#include <limits>

namespace zt461k {

std::size_t write_hex_form(char* out, std::uint64_t value)
{
    char digits[16];
    std::size_t n = 0;
    // Digits come out lowest first and are reversed below: 0x2f3 is stored as 3, f, 2. The body
    // runs before the test so that zero still gets its one digit.
    do {
        digits[n++] = lower_hex_digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::size_t size = 0;
    out[size++] = '0';
    out[size++] = 'x';
    while (n > 0)
        out[size++] = digits[--n];
    return size;
}

std::string hex_form(std::uint64_t value)
{
    char text[hex_form_max];
    return std::string(text, write_hex_form(text, value));
}

void append_upper_hex(std::string& out, std::uint64_t value, int digits)
{
    // With 4 digits, 0x2f3 gives "02F3"; higher digits are dropped. More than 16 digits would
    // shift by 64 or more, which is undefined.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += upper_hex_digits[(value >> shift) & 0xF];
}

std::optional<std::uint64_t> parse_hex_id(std::string_view text)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // Without this a 17-digit 0x10000000000000001 would wrap round to 1 and pass for a small
        // ID.
        value = value > (std::numeric_limits<std::uint64_t>::max() >> 4) ? std::numeric_limits<std::uint64_t>::max()
                                                                         : value << 4 | digit;
    }
    return value;
}

} // namespace zt461k
