// A USB capture comes from anyone's machine: the reader must take any packets
// of the three USB link types (and others), in any order, whole or cut, and
// what it reads must hold together. An input is a run of packets, each
//   byte 0      link type: 0 -> 189, 1 -> 220, 2 -> 249, else that value
//   byte 1      bit 0: cut short; bits 1-7: time since the packet before,
//               in us, minus 8 (so that times may go back)
//   bytes 2-3   the packet's length (little-endian), then its bytes
#include "fuzz_check.h"
#include "usb_capture_session.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace zt461k::replay;

std::vector<capture_packet> packets_of(std::span<const std::uint8_t> in)
{
    std::vector<capture_packet> packets;
    std::uint64_t time_us = 1'000'000;
    while (in.size() >= 4) {
        capture_packet p;
        p.number = packets.size() + 1;
        constexpr std::uint32_t usb_link_types[] = {189, 220, 249};
        p.link_type = in[0] < 3 ? usb_link_types[in[0]] : in[0];
        time_us += static_cast<std::uint64_t>(in[1] >> 1);
        time_us -= 8;
        p.time_us = time_us;
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(in[2] | in[3] << 8), in.size() - 4);
        p.data.assign(in.begin() + 4, in.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        p.original_length = static_cast<std::uint32_t>(length) + (in[1] & 1);
        packets.push_back(std::move(p));
        in = in.subspan(4 + length);
    }
    return packets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<capture_packet> packets = packets_of(std::span(data, size));
    const session_reading r = read_usb_capture(packets);
    ZT_FUZZ_CHECK(r.error.find('\n') == std::string::npos);
    if (!r.error.empty())
        return 0;
    const recorded_session& s = r.session;
    ZT_FUZZ_CHECK(!s.devices.empty());
    std::vector<int> arrived(s.devices.size(), 0), departed(s.devices.size(), 0);
    std::size_t last_source = 0;
    for (const session_record& record : s.records) {
        ZT_FUZZ_CHECK(record.device < s.devices.size());
        ZT_FUZZ_CHECK(record.source_index >= 1 && record.source_index <= packets.size());
        ZT_FUZZ_CHECK(record.source_index >= last_source);
        last_source = record.source_index;
        const bool attachment = record.kind == record_kind::arrival || record.kind == record_kind::departure;
        ZT_FUZZ_CHECK(attachment == record.report.empty());
        // A device's reports pass between its arrival and its departure.
        ZT_FUZZ_CHECK(arrived[record.device] == 1 || record.kind == record_kind::arrival);
        ZT_FUZZ_CHECK(departed[record.device] == 0);
        if (record.kind == record_kind::arrival)
            ZT_FUZZ_CHECK(++arrived[record.device] == 1);
        if (record.kind == record_kind::departure)
            ++departed[record.device];
    }
    for (std::size_t i = 0; i < s.devices.size(); ++i)
        ZT_FUZZ_CHECK(arrived[i] == 1 && departed[i] == 1);
    return 0;
}
