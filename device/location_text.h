// Where a dongle is plugged in, as text: what a backend reads from the system
// is outside input, and it ends up in console lines, lock names and reports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zt461k {

// No platform names a port with more; a longer text is no location.
inline constexpr std::size_t MAX_LOCATION_SIZE = 255;

// `text` with every control character replaced by '?', as the Linux kernel
// does with a HID device's phys; an empty string (unknown) for a text longer
// than MAX_LOCATION_SIZE bytes.
std::string location_text(std::string_view text);

} // namespace zt461k
