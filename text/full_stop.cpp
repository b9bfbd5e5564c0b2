/*
 * Strips from the end in whatever order the characters come: "Denied.\r\n" becomes "Denied".
 */
#include "full_stop.h"

namespace zt461k {

std::string without_full_stop(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace zt461k
