// Durations as lines show them.
#pragma once

#include <chrono>
#include <string>

namespace zt461k {

// A limit as it was given: whole seconds, or up to three decimals without
// trailing zeros ("30", "1.5", "0.125").
std::string seconds_text(std::chrono::milliseconds limit);

// A time taken, to a tenth of a second ("3.2").
std::string seconds_text(double seconds);

} // namespace zt461k
