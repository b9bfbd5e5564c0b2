/*
 * Formats durations in seconds, exactly from milliseconds or rounded from a double.
 */
#include "seconds_text.h"

#include <cstdio>

namespace zt461k {

std::string seconds_text(std::chrono::milliseconds limit)
{
    const auto ms = limit.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros: 1050 ms gives "1050", then "050", then "05", so
        // "1.05".
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

} // namespace zt461k
