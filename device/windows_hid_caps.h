// What the Windows HID backend makes of an interface's capabilities, kept free
// of the Windows headers so that every platform's build can test it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zt461k {

// One output value or button capability: the report it belongs to and the
// first data index it covers. The HID parser hands out data indices in report
// descriptor order, values and buttons alike.
struct output_cap {
    std::uint8_t report_id = 0;
    std::uint16_t data_index = 0;
};

// The distinct report IDs of `caps`, in descriptor order (by data index), so
// that the list reads as the hidapi backend's does for the same descriptor.
std::vector<std::uint8_t> output_report_ids(std::span<const output_cap> caps);

// `report` (report ID first) zero-padded to the interface's
// OutputReportByteLength, which is the one size the HID class driver accepts
// for a write. Throws hid_error when the interface's output reports are too
// short to carry `report`.
std::vector<std::uint8_t> padded_output_report(std::span<const std::uint8_t> report,
                                               std::size_t output_report_byte_length);

// The USB interface number written into a device interface path as "&mi_NN"
// (hexadecimal, either case); -1 for a device that has only one interface.
int interface_number_from_path(std::string_view path);

} // namespace zt461k
