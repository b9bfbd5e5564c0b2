// Which output reports a HID report descriptor declares.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zt461k {

// The distinct report IDs of the descriptor's Output items, in descriptor
// order. A descriptor without report IDs declares report 0 if it has any
// Output item.
std::vector<std::uint8_t> output_report_ids(std::span<const std::uint8_t> descriptor);

} // namespace zt461k
