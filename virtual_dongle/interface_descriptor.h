// The report descriptor of one emulated HID interface: vendor-defined, input
// report 0x24 and the given number of output reports, 63 data bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt461k::uhid {

// The output report IDs in descriptor order. An interface with two or more
// declares 0x4F second, where the tool takes its update report from; one with
// a single output report declares 0x4F alone, so that only the count tells a
// decoy from the update interface.
std::vector<std::uint8_t> output_report_ids_for(std::size_t output_reports);

std::vector<std::uint8_t> interface_descriptor(std::size_t output_reports);

} // namespace zt461k::uhid
