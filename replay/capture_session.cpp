/*
 * Chooses the reader for a capture by its link types and then judges whether the result is an
 * update worth replaying. Every packet's link type is checked before either reader runs, so one
 * unsupported packet refuses the whole capture. The reader's own error is passed on unchanged,
 * ahead of the checks made here. A refusal at the end sets the error but leaves the session
 * filled, so callers must look at the error first.
 */
#include "capture_session.h"

#include "ota_constants.h"
#include "session_trace.h"
#include "trace_session.h"
#include "usb_capture_session.h"
#include "usbmon_packet.h"
#include "usbpcap_format.h"

#include <algorithm>
#include <string>

namespace zt461k::replay {

namespace {

bool readable(std::uint32_t link_type)
{
    return link_type == linktype_usbpcap || link_type == linktype_wireshark_upper_pdu ||
           link_type == linktype_usb_linux || link_type == linktype_usb_linux_mmapped;
}

// A host report of the update protocol: report 0x4F, a frame with one of the
// host's commands.
bool speaks_protocol(const session_record& r)
{
    // The size is compared before any byte is read, which keeps the fixed offsets below in range.
    if (r.kind != record_kind::host_to_device || r.report.size() != APP_OTA_REPORT_SIZE ||
        r.report[0] != APP_OTA_OUT_REPORT_ID)
        return false;
    // The frame starts after the report ID, hence the 1. The last command accepted is the host's
    // answer to a data request, marked by the response bit.
    const std::uint8_t command = r.report[1 + APP_OTA_FRAME_CMD];
    return command == APP_OTA_CMD_GET_DEVICE_INFO || command == APP_OTA_CMD_OTA_IMAGE_INFO ||
           command == APP_OTA_CMD_ENTER_OTA || command == (APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ);
}

} // namespace

session_reading session_from_capture(std::span<const capture_packet> packets)
{
    session_reading reading;
    if (packets.empty()) {
        reading.error = "the capture holds no packets";
        return reading;
    }
    for (const capture_packet& p : packets)
        if (!readable(p.link_type)) {
            reading.error = "packet " + std::to_string(p.number) + " has link type " + std::to_string(p.link_type) +
                            ", which the replay does not read (USBPcap 249, usbmon 189 and 220, the trace's "
                            "events 252)";
            return reading;
        }
    // One packet of the trace's event type is enough to make the whole capture a trace, even when
    // USB packets stand beside it.
    const bool trace = std::any_of(packets.begin(), packets.end(),
                                   [](const capture_packet& p) { return p.link_type == linktype_wireshark_upper_pdu; });
    reading = trace ? session_from_trace(packets) : read_usb_capture(packets);
    if (!reading.error.empty())
        return reading;
    const auto& records = reading.session.records;
    // The tool's own trace of a run that found nothing, or wrote to nothing
    // (every interface refused), is a run to replay like any other.
    const bool wrote = std::any_of(records.begin(), records.end(),
                                   [](const session_record& r) { return r.kind == record_kind::host_to_device; });
    // A trace without host reports passes both checks, even with no devices. A trace that wrote
    // needs at least one protocol report, and any other capture needs a device and such a report;
    // with no records at all none_of is true, so it is refused.
    if (reading.session.devices.empty() && !trace)
        reading.error = "the capture names no USB device: a capture of something other than a dongle's update";
    else if ((wrote || !trace) && std::none_of(records.begin(), records.end(), speaks_protocol))
        reading.error = "no report in the capture is one of the dongle's update protocol: a capture of another device";
    return reading;
}

} // namespace zt461k::replay
