#include "device/report_descriptor.h"

#include <algorithm>

namespace zt461k {

std::vector<std::uint8_t> output_report_ids(std::span<const std::uint8_t> descriptor)
{
    std::vector<std::uint8_t> ids;
    (void)descriptor; // placeholder
    return ids;
}

} // namespace zt461k
