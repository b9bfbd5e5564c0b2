/*
 * Walks a HID report descriptor item by item, adding up the bits of its Input items under each
 * report ID, and then judges received reports by the byte lengths that result. Global items set
 * the size, count and ID that later Input items are measured with, so the order of items matters.
 * The second function relies on the first for those lengths and for whether a report starts with
 * an ID byte.
 */
#include "input_reports.h"

#include <vector>

namespace zt461k::replay {

namespace {

constexpr std::uint8_t long_item_prefix = 0xFE;
constexpr unsigned type_main = 0;
constexpr unsigned type_global = 1;
constexpr unsigned tag_main_input = 0x8;
constexpr unsigned tag_global_report_size = 0x7;
constexpr unsigned tag_global_report_id = 0x8;
constexpr unsigned tag_global_report_count = 0x9;
constexpr unsigned tag_global_push = 0xA;
constexpr unsigned tag_global_pop = 0xB;

struct globals {
    std::uint32_t report_size = 0;
    std::uint32_t report_count = 0;
    std::uint8_t report_id = 0;
};

} // namespace

input_report_sizes read_input_report_sizes(std::span<const std::uint8_t> descriptor)
{
    std::map<std::uint8_t, std::uint64_t> bits;
    std::vector<globals> pushed;
    globals g;
    input_report_sizes sizes;
    std::size_t pos = 0;
    while (pos < descriptor.size()) {
        const std::uint8_t prefix = descriptor[pos];
        const std::size_t left = descriptor.size() - pos - 1;
        if (prefix == long_item_prefix) {
            // `left` counts the bytes after the prefix; testing it against 2 first keeps the
            // subtraction from wrapping. An item running past the end stops the parse, but what
            // was added up before it still counts.
            if (left < 2 || left - 2 < descriptor[pos + 1])
                break;
            pos += 3 + std::size_t{descriptor[pos + 1]};
            continue;
        }
        // Size code 3 stands for four bytes: prefix 0x75 has one data byte, 0x77 four.
        const std::size_t size = (prefix & 0x03u) == 3 ? 4 : (prefix & 0x03u);
        if (left < size)
            break;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= static_cast<std::uint32_t>(descriptor[pos + 1 + i]) << (8 * i);
        const unsigned type = (prefix >> 2) & 0x03u;
        const unsigned tag = prefix >> 4;
        if (type == type_main && tag == tag_main_input) {
            // One report may be built from several Input items: 8 fields of 1 bit, then 1 of 8,
            // give 16.
            bits[g.report_id] += std::uint64_t{g.report_size} * g.report_count;
        } else if (type == type_global) {
            if (tag == tag_global_report_size)
                g.report_size = value;
            else if (tag == tag_global_report_count)
                g.report_count = value;
            else if (tag == tag_global_report_id) {
                g.report_id = static_cast<std::uint8_t>(value);
                sizes.numbered = true;
            } else if (tag == tag_global_push)
                pushed.push_back(g);
            else if (tag == tag_global_pop && !pushed.empty()) {
                g = pushed.back();
                pushed.pop_back();
            }
        }
        pos += 1 + size;
    }
    // Rounds up, so 12 bits take 2 bytes; an ID with no bits gets no entry.
    for (const auto& [id, count] : bits)
        if (count > 0)
            sizes.size[id] = static_cast<std::size_t>((count + 7) / 8);
    return sizes;
}

bool reaches_hidraw(const input_report_sizes& sizes, std::span<const std::uint8_t> report)
{
    if (report.empty())
        return false;
    const std::uint8_t id = sizes.numbered ? report[0] : 0;
    const auto declared = sizes.size.find(id);
    if (declared == sizes.size.end())
        return !sizes.numbered && sizes.size.empty(); // a descriptor that declares nothing says nothing
    // The ID byte is left out, so a declared size of 8 needs 9 bytes when numbered.
    const std::size_t data = sizes.numbered ? report.size() - 1 : report.size();
    return data >= declared->second;
}

} // namespace zt461k::replay
