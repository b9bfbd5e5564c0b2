/*
 * Copies the text byte by byte into a new string and writes control characters out as visible
 * escapes. Bytes are compared as unsigned, since a plain char may be signed and put 0x80 and above
 * below zero.
 */
#include "escape_controls.h"

#include "hex_form.h"

namespace zt461k {

namespace {

void append_byte(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += lower_hex_digits[byte >> 4];
    out += lower_hex_digits[byte & 0xF];
}

} // namespace

std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            append_byte(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0085 arrives as C2 85 and leaves as "\xc2\x85"; the ++i below consumes the second
            // byte. C2 A0 is no control and passes unchanged.
            append_byte(out, byte);
            append_byte(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace zt461k
