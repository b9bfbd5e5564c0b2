#include "report_descriptor.h"

#include <algorithm>
#include <cstddef>

namespace zt461k {

namespace {

// Item prefixes as the HID class definition lays them out: size in bits 0-1,
// type in bits 2-3, tag in bits 4-7.
constexpr std::uint8_t long_item_prefix = 0xFE;
constexpr unsigned type_main = 0;
constexpr unsigned type_global = 1;
constexpr unsigned tag_main_output = 0x9;
constexpr unsigned tag_global_report_id = 0x8;
constexpr unsigned tag_global_push = 0xA;
constexpr unsigned tag_global_pop = 0xB;

// A size code of 3 means four data bytes.
constexpr std::size_t short_item_data_size(std::uint8_t prefix)
{
    const unsigned code = prefix & 0x03u;
    return code == 3 ? 4 : code;
}

} // namespace

std::vector<std::uint8_t> output_report_ids(std::span<const std::uint8_t> descriptor)
{
    std::vector<std::uint8_t> ids;
    // The report ID is global state, so Push and Pop save and restore it.
    std::vector<std::uint8_t> pushed;
    std::uint8_t report_id = 0;

    std::size_t pos = 0;
    while (pos < descriptor.size()) {
        const std::uint8_t prefix = descriptor[pos];
        const std::size_t left = descriptor.size() - pos - 1;

        if (prefix == long_item_prefix) {
            // Long items carry vendor data only; skip them whole, if they are whole.
            if (left < 2 || left - 2 < descriptor[pos + 1])
                break;
            pos += 3 + std::size_t{descriptor[pos + 1]};
            continue;
        }

        const std::size_t size = short_item_data_size(prefix);
        if (left < size)
            break;
        const unsigned type = (prefix >> 2) & 0x03u;
        const unsigned tag = prefix >> 4;
        // Report IDs are one byte wide; the first data byte is the whole value
        // in any well-formed descriptor.
        const std::uint8_t first_byte = size > 0 ? descriptor[pos + 1] : std::uint8_t{0};

        if (type == type_main && tag == tag_main_output) {
            if (std::find(ids.begin(), ids.end(), report_id) == ids.end())
                ids.push_back(report_id);
        } else if (type == type_global && tag == tag_global_report_id) {
            report_id = first_byte;
        } else if (type == type_global && tag == tag_global_push) {
            pushed.push_back(report_id);
        } else if (type == type_global && tag == tag_global_pop && !pushed.empty()) {
            report_id = pushed.back();
            pushed.pop_back();
        }
        pos += 1 + size;
    }
    return ids;
}

} // namespace zt461k
