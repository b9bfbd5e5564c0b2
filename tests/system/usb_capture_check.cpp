// Reads the USB system test's capture of an update (converted to pcapng) into
// the session the replay plays, and checks it against what the guest's run
// did: the dongle and then its bootloader, each with its update interface;
// the reports in the order of the exchange; every data packet carrying the
// image's bytes at its offset; the data requests of the tool's transcript.
// Usage: usb_capture_check CAPTURE.pcapng IMAGE TRANSCRIPT
// Prints what is wrong, one line each; exit status 0 when nothing is.
#include "capture_packet.h"
#include "little_endian.h"
#include "ota_constants.h"
#include "pcapng_reader.h"
#include "usb_capture_session.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zt461k;
using namespace zt461k::replay;

// Converts the pcapng packets to the replay's form, has read_usb_capture() turn them into a
// session, and tests that session with capture_check. The checks gather their findings in one list
// instead of stopping at the first, so a single run can report several. Devices are told apart by
// their index in the session: 0 before the switch, 1 after it. check_exchange() also returns the
// offsets it saw requested, which main() compares with those in the transcript.
std::vector<capture_packet> packets_of(const pcapng_capture& capture)
{
    std::vector<capture_packet> packets;
    for (const pcapng_packet& p : capture.packets) {
        capture_packet c;
        c.number = packets.size() + 1;
        // A packet that names an interface the capture does not describe gets link type 0 instead
        // of an out-of-range read.
        c.link_type = p.interface < capture.interfaces.size() ? capture.interfaces[p.interface].linktype : 0;
        c.time_us = p.timestamp;
        c.data = p.data;
        // The captured size stands in for the original one, so a packet shortened while capturing
        // is not marked as such here.
        c.original_length = static_cast<std::uint32_t>(p.data.size());
        c.comment = p.comment;
        packets.push_back(std::move(c));
    }
    return packets;
}

// The offsets of the transcript's "Rx data req offset=0x..." lines.
std::vector<std::uint32_t> requested_offsets(const char* path)
{
    std::ifstream in(path);
    std::vector<std::uint32_t> offsets;
    const std::string prefix = "Rx data req offset=";
    // Base 16 accepts the 0x prefix, so "offset=0x50" gives 80, and parsing stops at the first
    // character that is no hex digit. A file that cannot be opened yields no offsets, which then
    // differ from those of a capture with requests.
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix))
            offsets.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size()), nullptr, 16)));
    return offsets;
}

// The faults found, one line each.
struct capture_check {
    // In the order found; main() treats an empty list as a pass.
    std::vector<std::string> problems;

    void problem(const std::string& line) { problems.push_back(line); }

    void check_device(const recorded_session& s, std::size_t i, std::uint16_t vid, std::uint16_t pid)
    {
        const std::string name = i == 0 ? "the dongle" : "the bootloader";
        // Silent, because main() already reports a device count other than 2.
        if (s.devices.size() <= i)
            return;
        const recorded_device& d = s.devices[i];
        if (d.vendor_id != vid || d.product_id != pid) {
            char text[120];
            std::snprintf(text, sizeof text, "%s is VID 0x%x PID 0x%x, not VID 0x%x PID 0x%x", name.c_str(),
                          d.vendor_id, d.product_id, vid, pid);
            problem(text);
        }
        // Compared as a whole vector, so the order of the two report IDs counts as well as their
        // values.
        const std::vector<std::uint8_t> update_reports = {APP_OTA_OUT_REPORT_ID - 1, APP_OTA_OUT_REPORT_ID};
        // The count is tested first, so interfaces[0] is read only when it exists.
        if (d.interfaces.size() != 1 || d.interfaces[0].number != 0 || d.interfaces[0].output_reports != update_reports)
            problem(name + " does not have its one interface 0 with the output reports 0x4e 0x4f");
    }

    // What passed, in order: the identity query, its answer and the switch on the
    // dongle; the bootloader's identity, the image information and its answer,
    // then each data request answered with five data packets, and the final
    // status. Returns the data requests' offsets.
    std::vector<std::uint32_t> check_exchange(const recorded_session& s, const std::vector<std::uint8_t>& image)
    {
        std::vector<std::uint32_t> offsets;
        // Reports split by device, as pointers into s.records; positions in these lists are what
        // the checks below count.
        std::vector<const session_record*> on[2];
        std::size_t arrivals = 0, departures = 0;
        for (const session_record& r : s.records) {
            // `on` has two slots; main() reports surplus devices by their count.
            if (r.device > 1)
                continue;
            if (r.kind == record_kind::arrival || r.kind == record_kind::departure) {
                // The only order accepted is arrival 0, departure 0, arrival 1, departure 1. For
                // the second arrival both counts must be 1. The increments stand first in each
                // condition, so a misplaced record is still counted for the totals below.
                const bool in_order = r.kind == record_kind::arrival
                                          ? (arrivals++ == r.device && departures == r.device)
                                          : (departures++ == r.device && arrivals == r.device + 1);
                if (!in_order)
                    problem("record " + std::to_string(r.source_index) + ": an arrival or departure out of order");
                continue;
            }
            const bool out = r.kind == record_kind::host_to_device;
            // The size is tested before byte 0 is read. A wrong report is still added to its
            // device's list, so that later positions do not shift.
            if (r.report.size() != APP_OTA_REPORT_SIZE ||
                r.report[0] != (out ? APP_OTA_OUT_REPORT_ID : APP_OTA_IN_REPORT_ID) || r.interface != 0)
                problem("packet " + std::to_string(r.source_index) +
                        ": not a 64-byte report of the protocol on interface 0");
            on[r.device].push_back(&r);
        }
        if (arrivals != 2 || departures != 2)
            problem(std::to_string(arrivals) + " arrivals and " + std::to_string(departures) +
                    " departures, not 2 and 2");

        // Byte 0 is the report ID, so the frame's command sits one byte further on. A report too
        // short to hold it gives 0xFF.
        const auto command = [](const session_record* r) {
            return r->report.size() > APP_OTA_FRAME_CMD + 1 ? r->report[APP_OTA_FRAME_CMD + 1] : 0xFF;
        };
        // `at` counts from 0 and the message from 1. Running out of records is a failure too, so a
        // capture that ends early is reported as the missing step.
        const auto expect = [&](const std::vector<const session_record*>& records, std::size_t at, record_kind kind,
                                std::uint8_t cmd, const char* what) {
            if (at >= records.size() || records[at]->kind != kind || command(records[at]) != cmd) {
                problem(std::string("report ") + std::to_string(at + 1) + " of its device is not " + what);
                return false;
            }
            return true;
        };
        using k = record_kind;
        if (on[0].size() != 3)
            problem("the dongle passed " + std::to_string(on[0].size()) + " reports, not 3");
        // The results are ignored here: the three positions are fixed, so each can be judged even
        // if another is wrong.
        expect(on[0], 0, k::host_to_device, APP_OTA_CMD_GET_DEVICE_INFO, "the identity query");
        expect(on[0], 1, k::device_to_host, APP_OTA_CMD_GET_DEVICE_INFO | APP_OTA_CMD_RSP, "the identity");
        expect(on[0], 2, k::host_to_device, APP_OTA_CMD_ENTER_OTA, "the switch");

        const auto& b = on[1];
        // Here the first mismatch ends the check, since the transfer is read relative to these
        // four reports. The empty list returned may then add a mismatch with the transcript.
        if (!expect(b, 0, k::host_to_device, APP_OTA_CMD_GET_DEVICE_INFO, "the identity query") ||
            !expect(b, 1, k::device_to_host, APP_OTA_CMD_GET_DEVICE_INFO | APP_OTA_CMD_RSP, "the identity") ||
            !expect(b, 2, k::host_to_device, APP_OTA_CMD_OTA_IMAGE_INFO, "the image information") ||
            !expect(b, 3, k::device_to_host, APP_OTA_CMD_OTA_IMAGE_INFO | APP_OTA_CMD_RSP, "its answer"))
            return offsets;
        std::size_t at = 4;
        // Each round takes one device report and, for a data request, the packets that answer it.
        // A missing final status makes this call fail and so is reported.
        while (expect(b, at, k::device_to_host, APP_OTA_CMD_DATA_REQ, "a data request or the final status")) {
            const std::uint32_t offset = read_le32(b[at]->report, 5);
            const std::uint8_t status = b[at]->report[9];
            ++at;
            // Data request and final status share a command; byte 9 is zero in a request and holds
            // the result in a final status.
            if (status != 0) {
                if (status != 1)
                    problem("the final status is " + std::to_string(status) + ", not 1 (success)");
                // `at` is already past the status report, so it equals the size only if nothing
                // follows.
                if (at != b.size())
                    problem("reports follow the final status");
                return offsets;
            }
            offsets.push_back(offset);
            // `at` advances with n, so the next round starts at the report after the last data
            // packet.
            for (std::size_t n = 0; n < APP_OTA_PACKET_LENGTHS.size(); ++n, ++at) {
                if (!expect(b, at, k::host_to_device, APP_OTA_CMD_DATA_REQ | APP_OTA_CMD_RSP, "a data packet"))
                    return offsets;
                const auto& r = b[at]->report;
                const std::uint32_t start = offset + APP_OTA_PACKET_SUB_OFFSETS[n];
                // A data packet repeats the requested offset in bytes 5 to 8 and has its place
                // within the block in byte 9; the payload starts at byte 10. With a request at
                // 1000 and a sub-offset of 50, it must hold the image from 1050.
                if (read_le32(r, 5) != offset || r[9] != APP_OTA_PACKET_SUB_OFFSETS[n])
                    problem("packet " + std::to_string(b[at]->source_index) + ": not the data packet at offset " +
                            std::to_string(start));
                for (std::size_t i = 0; i < APP_OTA_PACKET_LENGTHS[n]; ++i) {
                    // Past the image's end the packet must be filled with 0xFF: with 100 image
                    // bytes and start 96, i = 3 is the last image byte and i = 4 is filler.
                    const std::uint8_t want = start + i < image.size() ? image[start + i] : 0xFF;
                    if (r[10 + i] != want) {
                        problem("packet " + std::to_string(b[at]->source_index) + ": the image's bytes at " +
                                std::to_string(start) + " differ");
                        // One line per packet is enough; the next packet is still compared.
                        break;
                    }
                }
            }
        }
        // Reached when a report is neither a request nor a final status; the offsets collected so
        // far are still returned.
        return offsets;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Status 2 sets a wrong call apart from a failed check, which gives 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: usb_capture_check CAPTURE.pcapng IMAGE TRANSCRIPT\n");
        return 2;
    }
    const pcapng_capture capture = read_pcapng_file(argv[1]);
    // A truncated capture is rejected outright, even if its first packets could be read.
    if (!capture.error.empty() || capture.cut_short) {
        std::printf("%s: %s\n", argv[1], capture.cut_short ? "cut short" : capture.error.c_str());
        return 1;
    }
    // Binary mode keeps the bytes unchanged on systems that translate line ends. An unreadable
    // file gives an empty image, for which 0xFF is expected everywhere.
    std::ifstream image_file(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(image_file), {}};

    const std::vector<capture_packet> packets = packets_of(capture);
    const session_reading reading = read_usb_capture(packets);
    if (!reading.error.empty()) {
        std::printf("%s: %s\n", argv[1], reading.error.c_str());
        return 1;
    }
    const recorded_session& s = reading.session;
    capture_check check;
    if (s.devices.size() != 2)
        check.problem(std::to_string(s.devices.size()) + " devices speak the protocol, not 2");
    // The IDs the virtual dongle takes by default; after the switch the device must show the boot
    // IDs instead.
    check.check_device(s, 0, 0x145f, 0x02f3);
    check.check_device(s, 1, APP_OTA_BOOT_VID, APP_OTA_BOOT_PID);
    const std::vector<std::uint32_t> offsets = check.check_exchange(s, image);
    // Equal only with the same offsets in the same order, so a block requested twice must appear
    // twice in both.
    if (offsets != requested_offsets(argv[3]))
        check.problem("the data requests differ from the transcript's");
    for (const std::string& line : check.problems)
        std::printf("%s\n", line.c_str());
    if (!check.problems.empty())
        return 1;
    // The device count can be fixed text, since any other number has already led to status 1.
    std::printf("capture: %zu packets, 2 devices, %zu records, %zu data requests served\n", packets.size(),
                s.records.size(), offsets.size());
    return 0;
}
