/*
 * Formats the recorded transfer times as text.
 */
#include "transfer_window.h"

#include <chrono>
#include <cstdio>

namespace zt461k::uhid {

std::string transfer_window::text() const
{
    if (!begin_)
        return {};
    const auto seconds = [](emu::clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    char text[64];
    // With nothing sent since the beginning, the end equals the beginning and the window has zero
    // length.
    std::snprintf(text, sizeof text, "%.6f,%.6f", seconds(*begin_), seconds(end_.value_or(*begin_)));
    return text;
}

} // namespace zt461k::uhid
