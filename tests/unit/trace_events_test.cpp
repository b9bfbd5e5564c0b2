// The trace's events: every kind formatted then parsed gives what went in,
// the texts that traces hold (and the dissector reads) stay word for word,
// and texts of a kind that do not read are told apart from texts of none.
#include "trace_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt461k {
namespace {

const traced_interface plain{"/dev/hidraw3", 0, ""};
// Backslashes are doubled for C++, so the path itself begins with two. Both the path and the
// location hold parentheses, so a reader that stopped at the first one would cut them short.
const traced_interface located{"\\\\?\\hid#vid_145f(1)", 2, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"};

// kind is given beside the event, so that the kind parse_event reports is checked on its own.
struct written {
    trace_event event;
    event_kind kind;
    std::string text; // as traces hold it
};

// The rows hold the edges of the format. 65535 and 18446744073709551615 are the largest 16-bit and
// 64-bit unsigned numbers, "Permission denied: a: b" has the separator inside the system's text,
// and "broken pipe\\n" ends in a backslash and an n, not in a line end. An empty list is written
// as none, and a missing look or poll count leaves its words out.
const std::vector<written> events = {
    {enumerated_event{0x145f, 0x2f3, {}, 3}, event_kind::enumerated, "enumerated 0x145f:0x2f3: none; look 3"},
    {enumerated_event{0x145f, 0x2f3, {plain, located}, 12}, event_kind::enumerated,
     "enumerated 0x145f:0x2f3: /dev/hidraw3 (interface 0) \\\\?\\hid#vid_145f(1) (interface 2, location "
     "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)); look 12"},
    // Written before the looks were counted.
    {enumerated_event{0x1, 0xffff, {plain}, std::nullopt}, event_kind::enumerated,
     "enumerated 0x1:0xffff: /dev/hidraw3 (interface 0)"},
    {opened_event{located, 7}, event_kind::opened,
     "opened \\\\?\\hid#vid_145f(1) (interface 2, location PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)) as USB device 7"},
    {output_reports_event{plain, {0x1, 0x4f}}, event_kind::output_reports,
     "output reports of /dev/hidraw3 (interface 0): 0x1 0x4f"},
    {output_reports_event{plain, {}}, event_kind::output_reports, "output reports of /dev/hidraw3 (interface 0): none"},
    {closed_event{plain}, event_kind::closed, "closed /dev/hidraw3 (interface 0)"},
    {disconnected_event{located}, event_kind::disconnected,
     "disconnected \\\\?\\hid#vid_145f(1) (interface 2, location PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3))"},
    {open_refused_event{plain, true, "Permission denied: a: b"}, event_kind::open_refused,
     "open refused for lack of permission: /dev/hidraw3 (interface 0): Permission denied: a: b"},
    {open_refused_event{plain, false, "busy"}, event_kind::open_refused,
     "open refused: /dev/hidraw3 (interface 0): busy"},
    {open_failed_event{plain, "no such device"}, event_kind::open_failed,
     "open failed: /dev/hidraw3 (interface 0): no such device"},
    {write_refused_event{plain, "broken pipe\\n"}, event_kind::write_refused,
     "write refused on /dev/hidraw3 (interface 0): broken pipe\\n"},
    {next_report_event{3, 1, 0}, event_kind::next_report, "USB device 3 interface 1: next report after 0 polls"},
    {next_report_event{65535, 0, 18446744073709551615u}, event_kind::next_report,
     "USB device 65535 interface 0: next report after 18446744073709551615 polls"},
    {stopped_event{}, event_kind::stopped, "stopped by a signal"},
    {stopped_event{42}, event_kind::stopped, "stopped by a signal after 42 polls"},
    {exit_status_event{0}, event_kind::exit_status, "exit status 0"},
    {exit_status_event{-1}, event_kind::exit_status, "exit status -1"},
};

TEST(TraceEvents, EveryKindIsWrittenAsTracesHoldItAndReadsBack)
{
    // The text is compared first and then parsed from the table, not from format_event's result,
    // so an error that both functions share cannot cancel itself out.
    for (const written& w : events) {
        SCOPED_TRACE(w.text);
        EXPECT_EQ(format_event(w.event), w.text);
        // A reading has a kind and an optional event: both for a good text, the kind alone for a
        // broken one, and neither for a text of no kind.
        const event_reading read = parse_event(w.text);
        EXPECT_EQ(read.kind, w.kind);
        ASSERT_TRUE(read.event.has_value());
        EXPECT_TRUE(*read.event == w.event);
    }
}

TEST(TraceEvents, AnInterfaceIsNamedWithItsTextsEscaped)
{
    hid_interface_info info;
    info.path = "/dev/hid\nraw";
    info.interface_number = 1;
    info.location = "1-2\t";
    // The round trip below is held against this traced_interface, not against info, whose path and
    // location hold a raw line end and a tab.
    const traced_interface named = traced_interface_of(info);
    EXPECT_EQ(format_event(closed_event{named}).find('\n'), std::string::npos);
    EXPECT_TRUE(*parse_event(format_event(closed_event{named})).event == trace_event{closed_event{named}});
}

TEST(TraceEvents, ATextOfAKindThatDoesNotReadIsToldFromATextOfNone)
{
    // Each text begins like its kind and breaks further on, so the kind is still told while no
    // event comes back. Two fail by range only: 70000 is above the 65535 of a 16-bit device
    // number, and 0x100 is above the 0xff of a one-byte report id.
    const struct {
        std::string text;
        event_kind kind;
    } cases[] = {
        {"enumerated 0x145f: none", event_kind::enumerated},
        {"enumerated 145f:0x2f3: none", event_kind::enumerated},
        {"enumerated 0x145f:0x2f3: /dev/hidraw3 (interface x)", event_kind::enumerated},
        {"enumerated 0x145f:0x2f3: /dev/hidraw3 (interface 0, location (open)", event_kind::enumerated},
        {"opened /dev/hidraw3 (interface 0) as USB device", event_kind::opened},
        {"opened /dev/hidraw3 (interface 0) as USB device 70000", event_kind::opened},
        {"output reports of /dev/hidraw3 (interface 0): 1", event_kind::output_reports},
        {"output reports of /dev/hidraw3 (interface 0): 0x100", event_kind::output_reports},
        {"open refused: /dev/hidraw3 (interface 0)", event_kind::open_refused},
        {"USB device 3 interface 1: next report after polls", event_kind::next_report},
        {"USB device 3 interface: next report after 2 polls", event_kind::next_report},
        {"stopped by a signal after 4", event_kind::stopped},
        {"exit status none", event_kind::exit_status},
        {"disconnected /dev/hidraw3", event_kind::disconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const event_reading read = parse_event(c.text);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_FALSE(read.event.has_value());
    }
    // The kind is told from the exact beginning: a capital letter is enough to make it none, and
    // so is the mark of a piece, which has to be joined before it is parsed.
    for (const std::string_view none : {"", "a note", "Enumerated 0x1:0x2: none", "[1/2] enumerated"}) {
        const event_reading read = parse_event(none);
        EXPECT_EQ(read.kind, event_kind::none) << none;
        EXPECT_FALSE(read.event.has_value()) << none;
    }
}

TEST(TraceEvents, ALongEventsPiecesReadBack)
{
    const std::string piece = format_event_piece(2, 3, "enumerated 0x1");
    EXPECT_EQ(piece, "[2/3] enumerated 0x1");
    const auto read = read_event_piece(piece);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->number, 2u);
    EXPECT_EQ(read->count, 3u);
    EXPECT_EQ(read->text, "enumerated 0x1");
    // In order: a number below 1, a number above the count, a leading zero, no space after the
    // mark, no slash, no opening bracket and no number.
    for (const std::string_view none : {"[0/3] x", "[4/3] x", "[1/03] x", "[1/3]x", "[13] x", "1/3] x", "[/3] x"})
        EXPECT_FALSE(read_event_piece(none).has_value()) << none;
}

} // namespace
} // namespace zt461k
