// --trace: the run's reports and events in a pcapng capture, read back as the
// tool wrote them, for one dongle and for a tray; and the reader's verdicts on
// captures cut short and on files that are none.
#include "capture_file.h"
#include "pcapng_reader.h"
#include "session_trace.h"
#include "support/emulated_tray.h"
#include "support/gated_sink.h"
#include "support/trace_record.h"
#include "support/unique_name.h"
#include "support/update_run.h"
#include "trace_session.h"
#include "traced_port.h"
#include "usbpcap_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zt461k {
namespace {

namespace fs = std::filesystem;

// Only names a path and creates nothing: the tool or a session_trace makes the file, and each test
// removes it at its end. An ASSERT that fails returns first and leaves the file behind.
fs::path trace_path()
{
    return fs::temp_directory_path() / (testing::unique_name("zt461k-trace") + ".pcapng");
}

// A trace as the tests look at it. The reports and the event texts are split into two lists, each
// in file order, so the order between a report and an event survives only in capture.packets.
struct read_trace {
    pcapng_capture capture;
    std::vector<usbpcap_record> usb;
    std::vector<std::string> events;
};

// Checks with EXPECT, so a bad file marks the test failed and the caller still gets whatever could
// be read. A packet that is not on the USB interface counts as an event, and its comment is the
// event's text.
read_trace read_back(const fs::path& path)
{
    read_trace t;
    t.capture = read_pcapng_file(path);
    EXPECT_EQ(t.capture.error, "");
    EXPECT_FALSE(t.capture.cut_short);
    for (const pcapng_packet& p : t.capture.packets) {
        if (p.interface == trace_usb_interface) {
            const auto r = testing::trace_record(p.data);
            EXPECT_TRUE(r.has_value());
            // A packet that does not decode has already failed the test above; the guard only
            // keeps the empty optional from being dereferenced.
            if (r)
                t.usb.push_back(*r);
        } else {
            t.events.push_back(p.comment);
        }
    }
    return t;
}

// Compares beginnings only, so a test can leave out the tail of an event, such as the interfaces
// listed after "enumerated 0x145f:0x2f3: ".
bool has_event_starting(const read_trace& t, std::string_view start)
{
    return std::any_of(t.events.begin(), t.events.end(),
                       [start](const std::string& e) { return e.starts_with(start); });
}

TEST(SessionTrace, HoldsEveryReportTheDongleReceivedInOrderAndTheEventsAroundThem)
{
    const fs::path path = trace_path();
    const testing::update_run run =
        testing::run_update_against("success", testing::run_options{}.with_args({"--trace", path.string()}));
    ASSERT_EQ(run.status, 0);
    const read_trace t = read_back(path);

    ASSERT_EQ(t.capture.interfaces.size(), 2u);
    EXPECT_EQ(t.capture.interfaces[trace_usb_interface].linktype, linktype_usbpcap);
    EXPECT_EQ(t.capture.interfaces[trace_event_interface].linktype, linktype_wireshark_upper_pdu);

    std::vector<usbpcap_record> out;
    std::copy_if(t.usb.begin(), t.usb.end(), std::back_inserter(out),
                 [](const usbpcap_record& r) { return r.direction == usb_direction::out; });
    // Sizes first: below, index i reads both lists, and the n-th OUT record is held against the
    // n-th report the dongle got. A report traced twice or not at all fails here.
    ASSERT_EQ(out.size(), run.received.size());
    std::set<std::uint16_t> app_devices, boot_devices;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const emu::received_report& sent = run.received[i];
        // Only the first sent.size bytes of the model's buffer belong to the report.
        EXPECT_EQ(out[i].data, std::vector<std::uint8_t>(sent.data.begin(), sent.data.begin() + sent.size)) << i;
        // Bit 7 of a USB endpoint address gives the direction, and it is clear for OUT.
        EXPECT_EQ(out[i].endpoint & 0x80, 0) << i;
        (sent.mode == emu::dongle_mode::application ? app_devices : boot_devices).insert(out[i].device);
    }
    // The dongle and its bootloader are two USB devices, as the bus numbers them.
    ASSERT_EQ(app_devices.size(), 1u);
    ASSERT_EQ(boot_devices.size(), 1u);
    EXPECT_NE(*app_devices.begin(), *boot_devices.begin());

    const auto in = std::count_if(t.usb.begin(), t.usb.end(), [](const usbpcap_record& r) {
        return r.direction == usb_direction::in && (r.endpoint & 0x80) != 0;
    });
    EXPECT_GT(in, 0);
    // Timestamps never go back: the records are in the order they happened.
    EXPECT_TRUE(
        std::is_sorted(t.capture.packets.begin(), t.capture.packets.end(),
                       [](const pcapng_packet& a, const pcapng_packet& b) { return a.timestamp < b.timestamp; }));

    EXPECT_TRUE(has_event_starting(t, "enumerated 0x145f:0x2f3: "));
    EXPECT_TRUE(has_event_starting(t, "opened "));
    EXPECT_TRUE(has_event_starting(t, "closed "));
    // Once per open, though the tool asks twice: what the replay lists.
    EXPECT_EQ(std::count(t.events.begin(), t.events.end(),
                         "output reports of emulated:1:0:0 (interface 0, location emu-1): 0x1 0x4f"),
              1);
    // back() on an empty vector is undefined, hence the ASSERT. The exit status has to be the last
    // event, after the closing of the devices.
    ASSERT_FALSE(t.events.empty());
    EXPECT_EQ(t.events.back(), "exit status 0");
    fs::remove(path);
}

// What the replay needs to play a refusal or a dongle that vanished as it
// happened: which interface, and the system's words.
TEST(SessionTrace, TracesRefusedOpensAndADisconnection)
{
    {
        const fs::path path = trace_path();
        const testing::update_run run = testing::run_update_against(
            "refused-interface", testing::run_options{}.with_args({"--trace", path.string()}));
        ASSERT_EQ(run.status, 0);
        const read_trace t = read_back(path);
        // The expected text holds the whole interface and the system's words. A refused interface
        // does not fail the run, which still ends with status 0.
        EXPECT_TRUE(has_event_starting(
            t, "open refused for lack of permission: emulated:1:0:0 (interface 0, location emu-1): Permission denied"));
        fs::remove(path);
    }
    {
        const fs::path path = trace_path();
        const testing::update_run run = testing::run_update_against(
            "disconnect-mid-transfer", testing::run_options{}.with_args({"--trace", path.string()}));
        ASSERT_EQ(run.status, 1);
        const read_trace t = read_back(path);
        // The prefix stops after the dongle's number, so the rest of the path is left open. The
        // count must be exactly 1: neither a missing nor a repeated disconnection passes.
        EXPECT_EQ(std::count_if(t.events.begin(), t.events.end(),
                                [](const std::string& e) { return e.starts_with("disconnected emulated:1:"); }),
                  1);
        fs::remove(path);
    }
}

TEST(SessionTrace, ATrayTracesEveryDongleAsADeviceOfItsOwn)
{
    testing::emulated_tray tray({{"1-1", "success"}, {"1-2", "success"}});
    const fs::path path = trace_path();
    ASSERT_EQ(tray.run({"--all", "--trace", path.string()}), 0);
    const read_trace t = read_back(path);
    // A set, as every report repeats its device's number. With two numbers for each dongle, one
    // for the application and one for the bootloader, 2 * 2 = 4 are left.
    std::set<std::uint16_t> devices;
    for (const usbpcap_record& r : t.usb)
        devices.insert(r.device);
    EXPECT_EQ(devices.size(), 4u); // two dongles, two bootloaders
    // The dongles' threads write side by side, and still the file's order is
    // that of the times: the replay reads it as the order things happened.
    EXPECT_TRUE(
        std::is_sorted(t.capture.packets.begin(), t.capture.packets.end(),
                       [](const pcapng_packet& a, const pcapng_packet& b) { return a.timestamp < b.timestamp; }));
    EXPECT_EQ(t.events.back(), "exit status 0");
    fs::remove(path);
}

TEST(SessionTrace, AnUnwritablePathEndsTheRunBeforeAnythingIsSent)
{
    const fs::path path = fs::temp_directory_path() / testing::unique_name("no-such-dir") / "trace.pcapng";
    const testing::update_run run =
        testing::run_update_against("success", testing::run_options{}.with_args({"--trace", path.string()}));
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.out.size(), 1u);
    EXPECT_TRUE(run.out[0].starts_with("Cannot open the trace file " + path.string() + ": ")) << run.out[0];
    EXPECT_TRUE(run.received.empty());
}

TEST(SessionTrace, ATraceThatWouldOverwriteTheImageIsAUsageError)
{
    // The same path serves as image and as trace. Status 2 marks a usage error, where a trace that
    // cannot be opened ends with 1.
    const fs::path image = testing::write_image_file(emu::make_demo_image());
    const testing::update_run run = testing::run_update_against(
        "success", testing::run_options{}.with_image_path(image).with_args({"--trace", image.string()}));
    EXPECT_EQ(run.status, 2);
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), "zt461k-ota: error: argument --trace: names the image file");
    EXPECT_EQ(fs::file_size(image), emu::make_demo_image().size());
    EXPECT_TRUE(run.received.empty());
    fs::remove(image);
}

// A disk that stops taking the trace holds up no dongle: the update ends
// while every write waits, and once the disk takes them again the records
// come out whole and in order.
TEST(SessionTrace, AStalledDiskHoldsUpNoUpdate)
{
    // The gate holds the trace's first write until open() is called. The declaration order
    // matters: trace writes into disk, and port uses emulated and trace, so each is destroyed
    // before what it refers to.
    testing::gated_sink disk;
    session_trace trace(disk.sink(), "test");
    emu::dongle_model dongle(emu::scenario("success", emu::make_demo_image()));
    emulated_hid_port emulated(dongle);
    traced_port port(emulated, trace);
    const fs::path image = testing::write_image_file(emu::make_demo_image());
    const std::string image_text = image.string();
    transcript_writer out;
    transcript_writer err;
    testing::test_sleeper sleep(20000, &emulated);
    tool_context context{port, out, err, sleep};
    const std::vector<std::string_view> args = {"-f", image_text};
    // std::launch::async forces a thread of its own. Under the default policy the run may be
    // deferred until get(), and wait_for would then never say ready.
    auto run = std::async(std::launch::async, [&] { return run_tool("zt461k-ota", args, context); });
    ASSERT_TRUE(disk.entered());
    // Taken before the gate opens: afterwards a run that had waited for the disk could end as well
    // and would look the same. The limit turns a run that hangs into a failure with a message.
    const bool ended = run.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    disk.open(); // lets a run that waited on it end too
    ASSERT_TRUE(ended) << "the update waited for the trace's disk";
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(disk.calls(), 1u) << "the first write was still held when the update ended";
    trace.event("exit status 0");
    // Records pile up in memory while the disk is held, so they have to be flushed before the
    // bytes are read, or the last ones could be missing.
    trace.flush();
    EXPECT_EQ(trace.write_error(), "");

    const std::string bytes = disk.taken();
    const pcapng_capture capture =
        read_pcapng(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_EQ(capture.error, "");
    EXPECT_FALSE(capture.cut_short);
    std::vector<std::vector<std::uint8_t>> sent;
    for (const pcapng_packet& p : capture.packets)
        if (p.interface == trace_usb_interface)
            if (const auto r = testing::trace_record(p.data); r && r->direction == usb_direction::out)
                sent.push_back(r->data);
    const auto received = dongle.received();
    ASSERT_EQ(sent.size(), received.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i],
                  std::vector<std::uint8_t>(received[i].data.begin(), received[i].data.begin() + received[i].size))
            << i;
    ASSERT_FALSE(capture.packets.empty());
    EXPECT_EQ(capture.packets.back().comment, "exit status 0");
    fs::remove(image);
}

// A FIFO that nobody reads would hold the run before it starts, a device or
// standard output would take pcapng among other bytes: refused with one
// line, before anything is sent, and left as they were.
TEST(SessionTrace, ATraceOntoAnythingButARegularFileIsRefusedBeforeAnythingIsSent)
{
    const fs::path folder = fs::temp_directory_path() / testing::unique_name("zt461k-trace-paths");
    fs::create_directories(folder);
    struct path_case {
        const char* what;
        fs::path path;
        std::string reason;
    };
    std::vector<path_case> cases = {{"a folder", folder, "is a directory, not a regular file"}};
#ifndef _WIN32
    // Opening a FIFO for writing blocks until a reader opens it, so a tool that opened the path
    // before looking at its kind would hang here.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The line in it is a marker: a truncation or a stray write shows when the file is read again
    // at the end.
    const fs::path output = folder / "output.txt";
    std::ofstream(output) << "the run's lines\n";
    cases.push_back({"a FIFO that nobody reads", fifo, "is a FIFO, not a regular file"});
    cases.push_back({"a device", "/dev/null", "is a character device, not a regular file"});
    // A regular file, so its kind alone would let it pass; it is refused because descriptor 1
    // refers to the same file during the run.
    cases.push_back({"the file that standard output writes to", output, "is the standard output"});
    cases.push_back({"the same through /dev/stdout", "/dev/stdout", "is the standard output"});
#endif
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.what);
#ifndef _WIN32
        // Standard output into the file, as `zt461k-ota ... >output.txt` has it.
        const int saved = dup(1);
        // No O_TRUNC, so the marker line is kept.
        const int into = ::open(output.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(into, 0);
        dup2(into, 1);
        close(into);
#endif
        const testing::update_run run =
            testing::run_update_against("success", testing::run_options{}.with_args({"--trace", c.path.string()}));
#ifndef _WIN32
        // Put back before the checks, as GoogleTest prints failures to standard output and they
        // would land in output.txt.
        dup2(saved, 1);
        close(saved);
#endif
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, std::vector<std::string>{"Cannot open the trace file " + c.path.string() + ": " + c.reason});
        EXPECT_TRUE(run.received.empty());
    }
#ifndef _WIN32
    std::ifstream in(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the run's lines\n");
#endif
    fs::remove_all(folder);
}

// Compared as the paths will be: a file that does not exist yet is still the
// report's, and no trace is made there.
TEST(SessionTrace, ATraceThatNamesTheReportOrTheLogFolderIsAUsageErrorBeforeEitherExists)
{
    const fs::path folder = fs::temp_directory_path() / testing::unique_name("zt461k-trace-names");
    fs::create_directories(folder);
    const std::string at = folder.string();
    struct name_case {
        const char* what;
        std::vector<std::string> args;
        std::string error;
    };
    // The paths are compared by their meaning: at + "/./x" and at + "/y/../x" both reduce to at +
    // "/x", although no folder y exists, and "/logs/" names the same folder as "/logs".
    const name_case cases[] = {
        {"the report's file", {"--trace", at + "/x", "--report", at + "/x"}, "names the report file"},
        {"the same by another way", {"--trace", at + "/./x", "--report", at + "/y/../x"}, "names the report file"},
        {"the log folder", {"--trace", at + "/logs", "--log", at + "/logs/"}, "names the log folder"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::update_run run =
            testing::run_update_against("success", testing::run_options{}.with_args(c.args));
        EXPECT_EQ(run.status, 2);
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.back(), "zt461k-ota: error: argument --trace: " + c.error);
        EXPECT_TRUE(run.received.empty());
        // No trace, report or log folder. The folder is shared by the cases, so something left by
        // one would fail the following ones as well.
        EXPECT_TRUE(fs::is_empty(folder)) << "nothing made";
    }
    fs::remove_all(folder);
}

// An enumeration of a few thousand interfaces is longer than a packet's
// comment holds: written in pieces, the file stays whole, and the replay
// reads the listing whole.
TEST(SessionTrace, AnEventOfAnyLengthKeepsTheFileWholeAndReadsBackWhole)
{
    const fs::path path = trace_path();
    constexpr int dongles = 3000;
    std::string listing = "enumerated 0x145f:0x2f3:";
    // Each round adds 44 bytes and the number twice, about 154,000 bytes in all. The literal is
    // split after \xbc because a hex escape takes in every hex digit that follows, and the b would
    // become part of it.
    for (int i = 1; i <= dongles; ++i)
        // UTF-8 in the locations: a piece never ends inside a character.
        listing += " emulated:" + std::to_string(i) +
                   ":0:0 (interface 0, location h\xc3\xbc"
                   "b-" +
                   std::to_string(i) + ")";
    listing += "; look 1";
    // A pcapng option gives its length in 16 bits, so a comment holds at most 65535 bytes. Two
    // would hold 131070 and three 196605, which is why exactly three pieces are expected below.
    ASSERT_GT(listing.size(), 2u * 65535u);
    {
        session_trace trace(path, "test");
        ASSERT_TRUE(trace.ok());
        trace.event("first");
        trace.event(listing);
        trace.event("opened emulated:7:0:0 (interface 0, location h\xc3\xbc"
                    "b-7) as USB device 1");
        trace.report(1, 0, usb_direction::out, std::vector<std::uint8_t>{0x4f, 1, 2});
    }
    const pcapng_capture capture = read_pcapng_file(path);
    ASSERT_EQ(capture.error, "");
    EXPECT_FALSE(capture.cut_short);
    std::string joined;
    std::size_t pieces = 0;
    for (const pcapng_packet& p : capture.packets) {
        const auto piece = read_event_piece(p.comment);
        if (!piece)
            continue;
        ++pieces;
        EXPECT_EQ(piece->number, pieces);
        EXPECT_EQ(piece->count, 3u);
        // A UTF-8 continuation byte has 10 as its top two bits. Of the two bytes of the ü, 0xC3 &
        // 0xC0 is 0xC0 and may begin a piece, while 0xBC & 0xC0 is 0x80 and may not.
        EXPECT_NE(static_cast<unsigned char>(piece->text.front()) & 0xC0, 0x80) << "begins inside a character";
        joined += piece->text;
    }
    EXPECT_EQ(pieces, 3u);
    EXPECT_EQ(joined, listing);

    const replay::capture_file file = replay::read_capture_file(path);
    ASSERT_EQ(file.error, "");
    const replay::session_reading reading = replay::session_from_trace(file.packets);
    ASSERT_EQ(reading.error, "");
    // Only one interface is ever opened in this trace, so 3000 devices can come only from the
    // joined listing.
    ASSERT_EQ(reading.session.devices.size(), static_cast<std::size_t>(dongles));
    // The last location stands at the listing's end, so finding it shows that the joining went all
    // the way.
    const std::string last = "h\xc3\xbc"
                             "b-" +
                             std::to_string(dongles);
    EXPECT_TRUE(std::any_of(reading.session.devices.begin(), reading.session.devices.end(),
                            [&](const replay::recorded_device& d) { return d.location == last; }));
    EXPECT_EQ(reading.session.records.back().report, (std::vector<std::uint8_t>{0x4f, 1, 2}));
    fs::remove(path);
}

TEST(PcapngReader, ACaptureCutShortGivesTheBlocksBeforeTheCut)
{
    const fs::path path = trace_path();
    {
        session_trace trace(path, "test");
        ASSERT_TRUE(trace.ok());
        trace.event("first");
        trace.report(1, 0, usb_direction::out, std::vector<std::uint8_t>{0x4f, 1, 2});
    }
    std::vector<std::uint8_t> bytes;
    {
        // Closed before the file is removed: Windows refuses to remove an open file.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Read whole first, so that the packet missing below is lost to the cut and not to the writer.
    const pcapng_capture whole = read_pcapng(bytes);
    ASSERT_EQ(whole.packets.size(), 2u);
    EXPECT_EQ(whole.packets[0].comment, "first");

    // A pcapng block ends with its total length repeated in four bytes. Taking off five removes
    // that and one byte more, so the last block, the report's, is incomplete while the event's
    // before it is whole.
    bytes.resize(bytes.size() - 5);
    const pcapng_capture cut = read_pcapng(bytes);
    EXPECT_EQ(cut.error, "");
    EXPECT_TRUE(cut.cut_short);
    ASSERT_EQ(cut.packets.size(), 1u);
    EXPECT_EQ(cut.packets[0].comment, "first");
    fs::remove(path);
}

TEST(PcapngReader, RefusesWhatIsNoCapture)
{
    // An empty input and plain text come first. The third has right lengths and a wrong magic, and
    // the fourth the right magic and a length of 27, so each is refused for its own fault.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},
        {'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 'p', 't', 'u', 'r', 'e', '\n'},
        // a section header whose byte-order magic is wrong
        {0x0A, 0x0D, 0x0D, 0x0A, 28,   0,    0,    0,    1,    2,    3,  4, 1, 0,
         0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 28, 0, 0, 0},
        // a block length that is no multiple of four
        {0x0A, 0x0D, 0x0D, 0x0A, 27,   0,    0,    0,    0x4D, 0x3C, 0x2B, 0x1A, 1, 0,
         0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 27,   0,    0, 0},
    };
    for (const auto& bytes : cases)
        EXPECT_NE(read_pcapng(bytes).error, "") << bytes.size();
}

TEST(UsbpcapHeader, AHeaderThatDoesNotAddUpIsNoTransfer)
{
    usbpcap_record r;
    r.direction = usb_direction::in;
    r.device = 7;
    r.endpoint = 0x81;
    r.data = {0x24, 0, 1};
    std::vector<std::uint8_t> packet = usbpcap_packet(r);
    const auto back = testing::trace_record(packet);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->direction, usb_direction::in);
    EXPECT_EQ(back->device, 7);
    EXPECT_EQ(back->endpoint, 0x81);
    EXPECT_EQ(back->data, r.data);

    packet.pop_back(); // one byte less than its data length says
    EXPECT_FALSE(testing::trace_record(packet));
    // Ten bytes end inside the header, before its data length field.
    packet.resize(10);
    EXPECT_FALSE(testing::trace_record(packet));
}

} // namespace
} // namespace zt461k
