// A file given to --replay comes from anywhere: its bytes read as a capture
// (pcapng by the project's reader, pcap by libpcap), and its packets read as
// the session a trace or a USB capture recorded, must take any input, and a
// session they give must hold together for the replay's port.
#include "capture_file.h"
#include "capture_session.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zt461k::replay;
    const capture_file file = read_capture(std::span(data, size));
    for (std::size_t i = 0; i < file.packets.size(); ++i) {
        ZT_FUZZ_CHECK(file.packets[i].number == i + 1);
        ZT_FUZZ_CHECK(file.packets[i].data.size() <= size);
    }
    if (!file.error.empty())
        return 0;
    const session_reading reading = session_from_capture(file.packets);
    if (!reading.error.empty())
        return 0;
    const recorded_session& session = reading.session;
    // A trace of a run that found nothing names no device, and has nothing to play.
    ZT_FUZZ_CHECK(!session.devices.empty() || session.records.empty());
    std::uint64_t last = 0;
    for (const session_record& r : session.records) {
        ZT_FUZZ_CHECK(r.device < session.devices.size());
        ZT_FUZZ_CHECK(r.source_index >= 1 && r.source_index <= file.packets.size());
        ZT_FUZZ_CHECK(r.time_us >= last);
        last = r.time_us;
        const bool report = r.kind == record_kind::host_to_device || r.kind == record_kind::device_to_host;
        ZT_FUZZ_CHECK(report || r.report.empty());
    }
    return 0;
}
