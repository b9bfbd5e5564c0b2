// How long each input report is that a HID report descriptor declares, as the
// Linux HID core computes it: the bits of the report's Input items, in whole
// bytes, the report ID not counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

namespace zt461k::replay {

struct input_report_sizes {
    bool numbered = false;                    // the descriptor uses report IDs: each report begins with its ID
    std::map<std::uint8_t, std::size_t> size; // bytes by report ID (0 where it uses none)
};

input_report_sizes read_input_report_sizes(std::span<const std::uint8_t> descriptor);

// Whether Linux's HID core hands `report` (as the device sent it) on to
// hidraw: it refuses an input report shorter than the one the descriptor
// declares (older kernels padded it), which a kernel capture's host program
// therefore never saw.
bool reaches_hidraw(const input_report_sizes& sizes, std::span<const std::uint8_t> report);

} // namespace zt461k::replay
