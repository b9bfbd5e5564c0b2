// Captures come from anywhere (a trace of the tool, a usbmon or USBPcap
// capture of some other program): the reader must take any bytes. (The
// packets' USB headers are the usb_capture target's.)
#include "fuzz_check.h"
#include "pcapng_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const zt461k::pcapng_capture capture = zt461k::read_pcapng(std::span(data, size));
    ZT_FUZZ_CHECK(capture.error.empty() || !capture.cut_short);
    for (const zt461k::pcapng_packet& p : capture.packets) {
        ZT_FUZZ_CHECK(p.data.size() + p.comment.size() <= size);
    }
    return 0;
}
