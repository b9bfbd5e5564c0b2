/*
 * Turns 64-bit values into hexadecimal text and back, without locale or stream state.
 */
#include "hex_form.h"

#include <limits>

namespace zt461k {

std::string hex_form(std::uint64_t value)
{
    // Sixteen digits hold any 64-bit value. They are produced lowest first, so 0x1A fills the
    // buffer with 'a', '1' and is read out backwards.
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = lower_hex_digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string text = "0x";
    while (n > 0)
        text.push_back(buffer[--n]);
    return text;
}

void append_upper_hex(std::string& out, std::uint64_t value, int digits)
{
    // Writes exactly `digits` digits, zero-padded: 0x2F with 4 gives "002F", and with 1 only "F".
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
        // A value too large sticks at the maximum instead of wrapping round to some other id;
        // later characters are still checked, so a bad one yields nullopt.
        value = value > (std::numeric_limits<std::uint64_t>::max() >> 4) ? std::numeric_limits<std::uint64_t>::max()
                                                                         : value << 4 | digit;
    }
    return value;
}

} // namespace zt461k
