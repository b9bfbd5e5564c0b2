// Captures come from anywhere (a trace of the tool, a usbmon or USBPcap
// capture of some other program): the reader must take any bytes, and the
// record header parser any packet.
#include "fuzz_check.h"
#include "pcapng_reader.h"
#include "usbpcap_header.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const zt461k::pcapng_capture capture = zt461k::read_pcapng(std::span(data, size));
    ZT_FUZZ_CHECK(capture.error.empty() || !capture.cut_short);
    for (const zt461k::pcapng_packet& p : capture.packets) {
        ZT_FUZZ_CHECK(p.data.size() + p.comment.size() <= size);
        if (const auto r = zt461k::parse_usbpcap_packet(p.data))
            ZT_FUZZ_CHECK(r->data.size() + zt461k::usbpcap_header_size <= p.data.size());
    }
    return 0;
}
