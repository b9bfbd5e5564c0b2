// A USB capture of a dongle being updated, read into the session the replay
// plays: the devices as enumeration described them, a re-enumeration as a
// new device, the reports in the order they passed, from usbmon's two link
// types and from USBPcap; and one line for each capture it cannot read.
#include "support/case_name.h"
#include "support/usb_capture_builder.h"
#include "usb_capture_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt461k::replay {
namespace {

using testing::usb_capture_builder;

// Input report 0x24 and the given output reports, 63 bytes each.
std::vector<std::uint8_t> report_descriptor(const std::vector<std::uint8_t>& output_ids)
{
    // The fixed part is 22 bytes, each output report adds six and the last byte closes it: 29
    // bytes for one output report, 35 for two.
    std::vector<std::uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
                                   0x00, 0x75, 0x08, 0x95, 0x3F, 0x85, 0x24, 0x09, 0x01, 0x81, 0x02};
    for (const std::uint8_t id : output_ids)
        d.insert(d.end(), {0x85, id, 0x09, 0x02, 0x91, 0x02});
    d.push_back(0xC0);
    return d;
}

// One byte for the ID and 63 of data, as the descriptor declares. The command sits in byte 3 and
// the rest stays zero.
std::vector<std::uint8_t> report(std::uint8_t id, std::uint8_t command)
{
    std::vector<std::uint8_t> r(64, 0);
    r[0] = id;
    r[3] = command;
    return r;
}

// Address 1 belongs to the root hub in these captures, so the dongle gets 2 and its bootloader 3.
// Two addresses make the re-enumeration visible without reusing one.
constexpr std::uint16_t app_address = 2;
constexpr std::uint16_t boot_address = 3;

// The update's shape: the dongle with a decoy interface (0) and its update
// interface (1) answers the identity query and is told to switch; it goes
// away and its bootloader enumerates at the next address, is asked again and
// reports success. The root hub's status transfers pass in between.
usb_capture_builder update_capture(std::uint32_t link_type, std::int32_t gone_status)
{
    usb_capture_builder b(link_type);
    b.in(1, 0x81, {0x02});
    b.enumerate(app_address, 0x145f, 0x02f3, {report_descriptor({0x4e}), report_descriptor({0x4e, 0x4f})});
    // Endpoint numbers are one above the interface number: 0x02 and 0x82 belong to interface 1,
    // while the bootloader's 0x01 and 0x81 belong to interface 0. The top bit marks the direction
    // to the host.
    b.out(app_address, 0x02, report(0x4f, 0x00));
    b.in(app_address, 0x82, report(0x24, 0x80));
    b.out(app_address, 0x02, report(0x4f, 0x03));
    // Two transfers fail for the same device, yet the session must hold a single departure.
    b.failed(app_address, 0x82, gone_status);
    b.failed(app_address, 0x82, gone_status);
    b.in(1, 0x81, {0x02});
    b.enumerate(boot_address, 0x3206, 0x0001, {report_descriptor({0x4e, 0x4f})});
    b.out(boot_address, 0x01, report(0x4f, 0x00));
    b.in(boot_address, 0x81, report(0x24, 0x80));
    b.in(boot_address, 0x81, report(0x24, 0x02));
    return b;
}

// The same traffic is built for each link type, so the expected session is one and the same; only
// the packet header and the status for a missing device differ.
struct link_case {
    const char* why;
    std::uint32_t link_type;
    std::int32_t gone_status; // the system's word for a device that is no longer there
};

class usb_capture_update : public ::testing::TestWithParam<link_case> {};

TEST_P(usb_capture_update, reads_both_devices_and_the_reports_in_order)
{
    const usb_capture_builder b = update_capture(GetParam().link_type, GetParam().gone_status);
    const session_reading r = read_usb_capture(b.packets);
    ASSERT_EQ(r.error, "");
    const recorded_session& s = r.session;

    ASSERT_EQ(s.devices.size(), 2u) << "the root hub speaks no protocol of the dongle's";
    EXPECT_EQ(s.devices[0].vendor_id, 0x145f);
    EXPECT_EQ(s.devices[0].product_id, 0x02f3);
    EXPECT_EQ(s.devices[0].location, "");
    ASSERT_EQ(s.devices[0].interfaces.size(), 2u);
    EXPECT_EQ(s.devices[0].interfaces[0].number, 0);
    EXPECT_EQ(s.devices[0].interfaces[0].output_reports, std::vector<std::uint8_t>{0x4e});
    EXPECT_EQ(s.devices[0].interfaces[1].number, 1);
    EXPECT_EQ(s.devices[0].interfaces[1].output_reports, (std::vector<std::uint8_t>{0x4e, 0x4f}));
    EXPECT_EQ(s.devices[1].vendor_id, 0x3206);
    EXPECT_EQ(s.devices[1].product_id, 0x0001);
    ASSERT_EQ(s.devices[1].interfaces.size(), 1u);
    EXPECT_EQ(s.devices[1].interfaces[0].output_reports, (std::vector<std::uint8_t>{0x4e, 0x4f}));

    // An interface of -1 means none: arrivals and departures concern the whole device, and their
    // records carry no report.
    struct expected {
        record_kind kind;
        std::size_t device;
        int interface;
        std::uint8_t command;
    };
    using k = record_kind;
    // The last departure has no failed transfer behind it: a device still present when the capture
    // ends departs there, so each arrival has its departure.
    const std::vector<expected> want = {
        {k::arrival, 0, -1, 0},          {k::host_to_device, 0, 1, 0x00}, {k::device_to_host, 0, 1, 0x80},
        {k::host_to_device, 0, 1, 0x03}, {k::departure, 0, -1, 0},        {k::arrival, 1, -1, 0},
        {k::host_to_device, 1, 0, 0x00}, {k::device_to_host, 1, 0, 0x80}, {k::device_to_host, 1, 0, 0x02},
        {k::departure, 1, -1, 0},
    };
    // The loop indexes both lists by the same number, so the test stops here if their lengths
    // differ.
    ASSERT_EQ(s.records.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const session_record& got = s.records[i];
        EXPECT_EQ(got.kind, want[i].kind) << "record " << i;
        EXPECT_EQ(got.device, want[i].device) << "record " << i;
        EXPECT_EQ(got.interface, want[i].interface) << "record " << i;
        if (want[i].kind == k::arrival || want[i].kind == k::departure) {
            EXPECT_TRUE(got.report.empty()) << "record " << i;
        } else {
            ASSERT_EQ(got.report.size(), 64u) << "record " << i;
            EXPECT_EQ(got.report[3], want[i].command) << "record " << i;
        }
        if (i > 0) {
            // Equal values are allowed, since one packet can give rise to more than one record,
            // such as a device's arrival and its first report.
            EXPECT_GE(got.source_index, s.records[i - 1].source_index) << "record " << i;
            EXPECT_GE(got.time_us, s.records[i - 1].time_us) << "record " << i;
        }
        // source_index counts packets from 1, hence the subtraction. at() throws on an index
        // outside the capture, which also covers a 0 that would wrap.
        const capture_packet& source = b.packets.at(got.source_index - 1);
        // Session time starts at the capture's first packet, even though that one belongs to the
        // root hub and gives no record.
        EXPECT_EQ(got.time_us, source.time_us - b.packets.front().time_us) << "record " << i;
    }
    // The first device departs at its first transfer that says it is gone,
    // not at the later one.
    EXPECT_EQ(s.records[4].source_index, s.records[3].source_index + 3);
}

// The cast keeps the bits of 0xC0007000, which is too large for a signed 32-bit value as written
// and would not be accepted inside the braces.
INSTANTIATE_TEST_SUITE_P(link_types, usb_capture_update,
                         ::testing::Values(link_case{"usbmon with the 48-byte header", 189, -108},
                                           link_case{"usbmon mmapped with the 64-byte header", 220, -19},
                                           link_case{"USBPcap on Windows", 249, static_cast<std::int32_t>(0xC0007000)}),
                         testing::named_by_why());

TEST(usb_capture, an_output_report_sent_as_set_report_is_a_report_on_its_interface)
{
    for (const std::uint32_t link_type : {220u, 249u}) {
        usb_capture_builder b(link_type);
        b.enumerate(app_address, 0x145f, 0x02f3, {report_descriptor({0x4e}), report_descriptor({0x4e, 0x4f})});
        // The request itself names report 0x4f, interface 1 and a length of 64, each two-byte
        // value with its low byte first. The interface has to come from there, as a control
        // transfer has no endpoint that belongs to one.
        b.control(app_address, {0x21, 0x09, 0x4f, 0x02, 1, 0, 64, 0}, report(0x4f, 0x00), {});
        b.in(app_address, 0x82, report(0x24, 0x80));
        const session_reading r = read_usb_capture(b.packets);
        ASSERT_EQ(r.error, "") << link_type;
        // Arrival, the report to the dongle, its answer, and the departure at the end of the
        // capture.
        ASSERT_EQ(r.session.records.size(), 4u) << link_type;
        EXPECT_EQ(r.session.records[1].kind, record_kind::host_to_device) << link_type;
        EXPECT_EQ(r.session.records[1].interface, 1) << link_type;
        EXPECT_EQ(r.session.records[1].report, report(0x4f, 0x00)) << link_type;
    }
}

TEST(usb_capture, a_capture_begun_after_enumeration_has_a_device_of_unknown_ids_and_interfaces)
{
    usb_capture_builder b(220);
    // Nothing has described address 5 yet, so the report ID alone shows that this device speaks
    // the protocol.
    b.out(5, 0x02, report(0x4f, 0x00));
    b.in(5, 0x82, report(0x24, 0x80));
    const session_reading r = read_usb_capture(b.packets);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.session.devices.size(), 1u);
    EXPECT_EQ(r.session.devices[0].vendor_id, 0);
    EXPECT_TRUE(r.session.devices[0].interfaces.empty());
    ASSERT_EQ(r.session.records.size(), 4u);
    EXPECT_EQ(r.session.records[0].kind, record_kind::arrival);
    EXPECT_EQ(r.session.records[0].source_index, 1u);
    // Without descriptors there is no way to tell which interface endpoint 0x02 belongs to, so the
    // report is kept with the interface unknown.
    EXPECT_EQ(r.session.records[1].interface, -1);
}

TEST(usb_capture, an_address_given_again_is_a_new_device)
{
    usb_capture_builder b(189);
    b.enumerate(app_address, 0x145f, 0x02f3, {report_descriptor({0x4e, 0x4f})});
    b.out(app_address, 0x01, report(0x4f, 0x03));
    b.enumerate(app_address, 0x3206, 0x0001, {report_descriptor({0x4e, 0x4f})});
    b.out(app_address, 0x01, report(0x4f, 0x00));
    const session_reading r = read_usb_capture(b.packets);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.session.devices.size(), 2u);
    EXPECT_EQ(r.session.devices[1].vendor_id, 0x3206);
    // Arrival, write and departure for each of the two. No transfer fails here: the second
    // enumeration at the same address is what ends the first device, before the new one arrives.
    ASSERT_EQ(r.session.records.size(), 6u);
    EXPECT_EQ(r.session.records[2].kind, record_kind::departure);
    EXPECT_EQ(r.session.records[3].kind, record_kind::arrival);
    EXPECT_EQ(r.session.records[4].device, 1u);
}

TEST(usb_capture, an_input_report_shorter_than_declared_reaches_the_host_program_as_the_platform_hands_it)
{
    struct host_case {
        const char* why;
        std::uint32_t link_type;
        std::size_t reports_in; // the bootloader's input reports the replay hands over
    };
    // The capture holds three answers of 3, 6 and 64 bytes, where the descriptor declares 64. With
    // usbmon only the full one counts, with USBPcap all three.
    const std::vector<host_case> cases = {
        {"Linux's HID core refuses a report shorter than its descriptor's: hidraw never has it", 220, 1},
        {"USBPcap: the report as the capture holds it", 249, 3},
    };
    for (const host_case& c : cases) {
        usb_capture_builder b(c.link_type);
        b.enumerate(boot_address, 0x3206, 0x0001, {report_descriptor({0x4e, 0x4f})});
        b.out(boot_address, 0x01, report(0x4f, 0x00));
        b.in(boot_address, 0x81, {0x24, 0x01, 0x00});
        b.in(boot_address, 0x81, {0x24, 0x01, 0x00, 0x80, 0x08, 0x00});
        b.in(boot_address, 0x81, report(0x24, 0x80));
        const session_reading reading = read_usb_capture(b.packets);
        ASSERT_EQ(reading.error, "") << c.why;
        std::size_t in = 0;
        for (const session_record& r : reading.session.records)
            if (r.kind == record_kind::device_to_host) {
                ++in;
                // For link type 249 any length passes; for usbmon a report that got through must
                // have all 64 bytes.
                EXPECT_TRUE(c.link_type == 249 || r.report.size() == 64) << c.why;
            }
        EXPECT_EQ(in, c.reports_in) << c.why;
    }
}

TEST(usb_capture, a_transfer_that_fails_carries_no_report)
{
    usb_capture_builder b(220);
    b.enumerate(app_address, 0x145f, 0x02f3, {report_descriptor({0x4e, 0x4f})});
    b.out(app_address, 0x01, report(0x4f, 0x00));
    b.failed(app_address, 0x81, -2); // the IN transfer killed when the host closes the device
    const session_reading r = read_usb_capture(b.packets);
    ASSERT_EQ(r.error, "");
    // Arrival, write and departure: the failed transfer adds no report from the dongle.
    ASSERT_EQ(r.session.records.size(), 3u);
    EXPECT_EQ(r.session.records[2].kind, record_kind::departure);
    // Packets are numbered from 1, so the number of packets is also the index of the last one.
    EXPECT_EQ(r.session.records[2].source_index, b.packets.size()) << "last seen in the failed transfer";
}

struct refusal_case {
    const char* why;
    // A plain function pointer, so the lambdas in the table can capture nothing; each changes the
    // packets it is handed.
    void (*spoil)(std::vector<capture_packet>&);
    std::string error;
};

class usb_capture_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(usb_capture_refusal, says_why_in_one_line)
{
    // Every case starts from the same readable capture with the 64-byte header, so byte 64 of a
    // packet is the first byte after the header and a single change accounts for the error.
    std::vector<capture_packet> packets = update_capture(220, -108).packets;
    GetParam().spoil(packets);
    const session_reading r = read_usb_capture(packets);
    EXPECT_EQ(r.error, GetParam().error);
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

// The changes index packets from 0 while the messages count from 1: spoiling p[4] is reported as
// packet 5. An empty capture gets the same line as one without the dongle, since neither holds a
// device that speaks the protocol.
INSTANTIATE_TEST_SUITE_P(
    captures, usb_capture_refusal,
    ::testing::Values(
        refusal_case{"a link type that is not USB", [](auto& p) { p[4].link_type = 1; },
                     "packet 5 has link type 1, which is not a USB capture (usbmon: 189 or 220, USBPcap: 249)"},
        refusal_case{"no packets at all", [](auto& p) { p.clear(); },
                     "no device in the capture speaks the dongle's protocol (reports 0x4f or 0x4e to it, 0x24 "
                     "from it)"},
        refusal_case{"another device's reports only",
                     [](auto& p) {
                         // Packets longer than the header carry data. Overwriting the first byte
                         // of each removes the report IDs 0x4f, 0x4e and 0x24, so no device
                         // qualifies.
                         for (auto& packet : p)
                             if (packet.data.size() > 64)
                                 packet.data[64] = 0x01;
                     },
                     "no device in the capture speaks the dongle's protocol (reports 0x4f or 0x4e to it, 0x24 "
                     "from it)"},
        refusal_case{"a report cut short by the snapshot length",
                     [](auto& p) {
                         // 64 bytes of header and 64 of report make 128. The first such packet to
                         // carry 0x4f is the identity query, and only that one is cut, so the
                         // error can name packet 15.
                         for (auto& packet : p)
                             if (packet.data.size() == 128 && packet.data[64] == 0x4f) {
                                 // Only the captured bytes shrink. The original length still says
                                 // 128, and that difference is what shows the packet as cut: 32
                                 // bytes of the report are left.
                                 packet.data.resize(96);
                                 return;
                             }
                     },
                     "packet 15 is cut short (96 of 128 bytes captured): capture again with no snapshot length "
                     "(tcpdump -s 0)"},
        refusal_case{"a descriptor cut short by the snapshot length", [](auto& p) { p[5].data.resize(70); },
                     "packet 6 is cut short (70 of 82 bytes captured): capture again with no snapshot length "
                     "(tcpdump -s 0)"},
        refusal_case{"a header cut short", [](auto& p) { p[2].data.resize(40); },
                     "packet 3 is cut short (40 of 64 bytes captured): capture again with no snapshot length "
                     "(tcpdump -s 0)"},
        refusal_case{"a packet that is no usbmon record",
                     [](auto& p) {
                         p[2].data.resize(40);
                         // With the original length lowered as well, nothing was cut off: the
                         // packet was only 40 bytes to begin with. That gives a different error
                         // from the case above, where 64 bytes had passed and 40 were kept.
                         p[2].original_length = 40;
                     },
                     "packet 3 is not a USB transfer record: it is shorter than the 64-byte usbmon header"},
        refusal_case{"times that go back", [](auto& p) { p[7].time_us = p[6].time_us - 1; },
                     "packet 8 is earlier than packet 7 before it: the capture's records are out of order"}),
    testing::named_by_why());

} // namespace
} // namespace zt461k::replay
