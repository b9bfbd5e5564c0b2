// Report descriptors come from the device: the parser must take any bytes.
#include "report_descriptor.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto ids = zt461k::output_report_ids(std::span(data, size));
    volatile std::size_t n = ids.size();
    (void)n;
    return 0;
}
