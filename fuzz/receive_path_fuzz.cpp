// Feeds arbitrary input reports through the receive callback and the readers
// of the frames it keeps: nothing a device sends may make the tool read past
// a report or a frame.
#include "frame_layer.h"
#include "line_writer.h"

#include <cstddef>
#include <cstdint>

namespace {

class null_writer final : public zt461k::line_writer {
public:
    void line(std::string_view) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zt461k::rx_state rx;
    null_writer out;
    // The input is cut into reports at each 0x24 after the first byte, so one
    // input exercises a sequence of frames.
    std::size_t start = 0;
    for (std::size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == zt461k::APP_OTA_IN_REPORT_ID) {
            zt461k::sample_handler(rx, out, std::span(data + start, i - start));
            start = i;
        }
    }
    const zt461k::ota_frame f = rx.latest().frame;
    volatile unsigned sink = f.command();
    if (f.has(8))
        sink = sink + f.le16(4) + f.le16(6);
    if (f.has(9))
        sink = sink + f.le32(4) + f.at(8);
    (void)sink;
    return 0;
}
