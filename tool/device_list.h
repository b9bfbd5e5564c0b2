// --list: what is attached, as an update would see it.
#pragma once

#include <cstdint>
#include <string>

namespace zt461k {

class hid_port;
class line_writer;

// Lists the HID interfaces of attached dongles under the application IDs
// `pid`/`vid` and under the bootloader's: for each its path, its interface
// number where the platform knows it, its output report IDs, and whether an
// update would select it or why not. With `only_at`, only the interfaces at
// that location. Returns 0 when a dongle was listed, 1 when none is attached.
int list_dongles(hid_port& port, line_writer& out, std::uint64_t pid, std::uint64_t vid,
                 const std::string& only_at = {});

} // namespace zt461k
