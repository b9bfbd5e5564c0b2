/*
 * Replaces control bytes one for one; multibyte UTF-8 passes unchanged, its bytes all being 0x80
 * or above.
 */
#include "location_text.h"

namespace zt461k {

std::string location_text(std::string_view text)
{
    if (text.size() > MAX_LOCATION_SIZE)
        return {};
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return out;
}

} // namespace zt461k
