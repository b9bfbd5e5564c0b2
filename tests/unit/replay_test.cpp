// --replay: a traced run of the tool played back to the tool gives the traced
// run's transcript; a tool that leaves the record is told where and how; a
// file that cannot be replayed is one line of why.
#include "capture_file.h"
#include "capture_session.h"
#include "demo_image.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "replay_port.h"
#include "replay_sleeper.h"
#include "scenarios.h"
#include "session_trace.h"
#include "sleeper.h"
#include "support/trace_record.h"
#include "support/unique_name.h"
#include "support/update_run.h"
#include "tool_main.h"
#include "usbpcap_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zt461k {
namespace {

namespace fs = std::filesystem;
using replay::capture_file;
using replay::capture_packet;

// The 1 ms steps of the waits keep to a schedule of wall time: the n-th step
// of a wait ends n ms after the wait began (or when the answer comes), however
// loaded the machine is, so that an answer's delay comes out as the same
// number of steps in the traced run and in the replay. The long pauses (2 s
// after the switch, 0.1 s between searches) are skipped in both.
class scheduled_steps_sleeper final : public sleeper {
public:
    void sleep_for(std::chrono::microseconds d) override
    {
        fresh_ = true;
        if (d <= std::chrono::milliseconds(1))
            step(d, nullptr, 0);
    }
    bool sleep_until_raised(std::chrono::microseconds d, const wake_signal& signal, std::uint64_t seen) override
    {
        return step(d, &signal, seen);
    }

private:
    bool step(std::chrono::microseconds d, const wake_signal* signal, std::uint64_t seen)
    {
        const auto now = std::chrono::steady_clock::now();
        end_ = fresh_ ? now + d : end_ + d;
        fresh_ = false;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end_ - now);
        if (left.count() <= 0)
            return signal != nullptr && signal->count() > seen; // behind the schedule: catching up
        if (signal == nullptr) {
            std::this_thread::sleep_for(left);
            return false;
        }
        const bool raised = signal->wait_for(left, seen);
        fresh_ = raised; // the next wait starts its own schedule
        return raised;
    }

    std::chrono::steady_clock::time_point end_;
    bool fresh_ = true;
};

struct tool_run {
    int status = -1;
    std::vector<std::string> out;
    std::string divergence; // the replay's, for a replayed run
};

// A loaded machine, or a fast one: each step of a wait takes `stretch`
// times its length (0: none at all); the long pauses are skipped.
class paced_sleeper final : public sleeper {
public:
    explicit paced_sleeper(int stretch) : stretch_(stretch) {}
    void sleep_for(std::chrono::microseconds) override {}
    bool sleep_until_raised(std::chrono::microseconds d, const wake_signal& signal, std::uint64_t seen) override
    {
        return stretch_ > 0 && signal.wait_for(d * stretch_, seen);
    }

private:
    int stretch_;
};

tool_run run_on(hid_port& port, const fs::path& image, const std::vector<std::string>& extra,
                sleeper* replay_sleep = nullptr)
{
    const std::string image_text = image.string();
    std::vector<std::string_view> args = {"-f", image_text, "--no-progress"};
    for (const std::string& a : extra)
        args.push_back(a);
    transcript_writer out;
    transcript_writer err;
    scheduled_steps_sleeper scheduled;
    sleeper& sleep = replay_sleep != nullptr ? *replay_sleep : scheduled;
    tool_context context{port, out, err, sleep};
    tool_run run;
    run.status = run_tool("zt461k-ota", args, context);
    run.out = out.lines();
    return run;
}

// A slow dongle: every identity answer is held back 160 ms on its way to
// the tool, which meanwhile prints "wait rsp" (once where a 1 ms step lasts
// up to 1.6 ms, as under Wine; on a busy machine, whose steps last longer,
// fewer). However many the traced run printed, the replay prints as many.
class slow_identity_port final : public hid_port {
public:
    explicit slow_identity_port(hid_port& inner) : inner_(inner) {}
    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override
    {
        return inner_.enumerate(vendor_id, product_id);
    }
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        return std::make_unique<slow_handle>(inner_.open(info));
    }

private:
    class slow_handle final : public hid_handle {
    public:
        explicit slow_handle(std::unique_ptr<hid_handle> inner) : inner_(std::move(inner)) {}
        std::vector<std::uint8_t> output_reports() override { return inner_->output_reports(); }
        void set_input_callback(input_callback callback) override
        {
            inner_->set_input_callback([callback = std::move(callback)](std::span<const std::uint8_t> report) {
                if (report.size() > 3 && report[3] == (APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO))
                    std::this_thread::sleep_for(std::chrono::milliseconds(160));
                if (callback)
                    callback(report);
            });
        }
        void write(std::span<const std::uint8_t> report) override { inner_->write(report); }
        bool disconnected() const override { return inner_->disconnected(); }

    private:
        std::unique_ptr<hid_handle> inner_;
    };

    hid_port& inner_;
};

struct traced {
    fs::path trace = fs::temp_directory_path() / (testing::unique_name("zt461k-replay") + ".pcapng");
    tool_run run;

    traced(std::string_view scenario, const fs::path& image, std::vector<std::string> extra = {},
           bool slow_identity = false)
    {
        std::ifstream in(image, std::ios::binary);
        emu::dongle_config config = emu::scenario(
            scenario, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        emu::dongle_model dongle(std::move(config));
        emulated_hid_port emulated(dongle);
        slow_identity_port slow(emulated);
        extra.push_back("--trace");
        extra.push_back(trace.string());
        run = slow_identity ? run_on(slow, image, extra) : run_on(emulated, image, extra);
    }
    ~traced() { fs::remove(trace); }
    traced(const traced&) = delete;
    traced& operator=(const traced&) = delete;

    capture_file file() const { return replay::read_capture_file(trace); }
};

replay::recorded_session session_of(const capture_file& file)
{
    EXPECT_EQ(file.error, "");
    replay::session_reading reading = replay::session_from_capture(file.packets);
    EXPECT_EQ(reading.error, "");
    return std::move(reading.session);
}

// Under replay the tool waits on the replay's sleeper, over `steps` (the
// traced run's schedule unless given).
tool_run replayed(const capture_file& file, const fs::path& image, const std::vector<std::string>& extra = {},
                  std::unique_ptr<sleeper> steps = std::make_unique<scheduled_steps_sleeper>())
{
    replay::replay_port port(session_of(file));
    replay::replay_sleeper sleep(port, std::move(steps));
    tool_run run = run_on(port, image, extra, &sleep);
    run.divergence = port.divergence();
    return run;
}

struct image_file {
    fs::path path;
    explicit image_file(std::size_t size = emu::demo_image_size)
        : path(testing::write_image_file(emu::make_demo_image(size)))
    {
    }
    ~image_file() { fs::remove(path); }
    image_file(const image_file&) = delete;
    image_file& operator=(const image_file&) = delete;
};

TEST(Replay, TheToolUnderReplayOfItsOwnTracePrintsTheTracedRunsLines)
{
    struct scenario_case {
        std::string_view scenario;
        std::vector<std::string> extra;
        std::string_view why;
        bool slow_identity = false;
    };
    const std::vector<scenario_case> cases = {
        {"success", {}, "the whole update, and the bootloader's arrival after the switch"},
        {"success", {}, "a slow dongle: the answers' delays, and their \"wait rsp\" lines", true},
        {"checksum-error-before-identity", {}, "a damaged answer before each identity"},
        {"error-status", {}, "the bootloader's error status"},
        {"no-answer-identity", {}, "\"wait rsp\" lines and the identity's time limit"},
        {"no-answer-image-info", {}, "\"wait rsp\" lines and the image answer's time limit"},
        {"decoy-interface", {}, "a decoy interface with one output report is passed over"},
        {"refused-interface", {}, "a refused open is refused again"},
        {"disconnect-mid-transfer", {}, "the bootloader that vanishes"},
        {"random-order", {}, "requests in any order, some twice"},
        {"stray-0x81", {}, "stray frames between requests"},
        // The searches' pauses are skipped: the looks follow each other at
        // once, and only their count can say which one sees the dongle.
        {"late-bootloader", {}, "the bootloader found at the search it was found at"},
        {"attaches-late", {"--wait"}, "the dongle plugged in at the look of --wait it was seen at"},
    };
    const image_file image;
    for (const scenario_case& c : cases) {
        const traced t(c.scenario, image.path, c.extra, c.slow_identity);
        const tool_run r = replayed(t.file(), image.path, c.extra);
        EXPECT_EQ(r.out, t.run.out) << c.scenario << ": " << c.why;
        EXPECT_EQ(r.status, t.run.status) << c.scenario;
        EXPECT_EQ(r.divergence, "") << c.scenario;
    }
}

TEST(Replay, TheLinesAreTheTracedRunsHoweverFastOrSlowTheToolsPollsRun)
{
    struct pace_case {
        std::string_view scenario;
        bool slow_identity = false;
        std::string_view why;
    };
    const std::vector<pace_case> cases = {
        {"success", true, "answers after 160 polls: one \"wait rsp\" line each"},
        {"no-answer-identity", false, "the identity's time limit of 1000 polls"},
        {"error-status", false, "the bootloader's identity, and its error status"},
        {"checksum-error-before-identity", false, "a damaged answer before each identity"},
    };
    const image_file image;
    for (const pace_case& c : cases) {
        const traced t(c.scenario, image.path, {}, c.slow_identity);
        // Polls that take no time at all (the old replay answered by the
        // clock, after every wait had run out), and polls three times as long
        // as on the traced machine.
        for (const int stretch : {0, 3}) {
            const tool_run r = replayed(t.file(), image.path, {}, std::make_unique<paced_sleeper>(stretch));
            EXPECT_EQ(r.out, t.run.out) << c.scenario << " with steps " << stretch << " times as long: " << c.why;
            EXPECT_EQ(r.status, t.run.status) << c.scenario;
            EXPECT_EQ(r.divergence, "") << c.scenario;
        }
    }
}

// The number of the first packet that carries a host report with this command.
std::size_t first_host_packet(const capture_file& file, std::uint8_t command)
{
    for (const capture_packet& p : file.packets) {
        const auto r = testing::trace_record(p.data);
        if (p.link_type == linktype_usbpcap && r && r->direction == usb_direction::out && r->data.size() > 3 &&
            r->data[3] == command)
            return p.number;
    }
    return 0;
}

TEST(Replay, AnotherImageStopsTheReplayAtTheImageInformationWithTheByteThatDiffers)
{
    const image_file image;
    const image_file other(emu::demo_image_size + 512);
    const traced t("success", image.path);
    const capture_file file = t.file();
    const std::size_t info = first_host_packet(file, APP_OTA_CMD_OTA_IMAGE_INFO);
    ASSERT_NE(info, 0u);

    const tool_run r = replayed(file, other.path);
    // The size is the information's first field: 5000 is 0x1388, 5512 0x1588.
    EXPECT_EQ(r.divergence, "The replay stopped: at packet " + std::to_string(info) +
                                " the tool's report differs from the recorded one at byte 6: sent 0x15, recorded 0x13");
    // Nothing more is answered: the tool goes without the bootloader's verdict.
    EXPECT_EQ(r.out.back(), "no rsp");
    EXPECT_EQ(r.status, 1);
}

// Two dongles of the same IDs at two places, each with a decoy interface 0
// and the update interface 1; the record holds one report to the second.
replay::recorded_session two_dongles()
{
    replay::recorded_session s;
    for (const char* place : {"usb-1", "usb-2"}) {
        replay::recorded_device d;
        d.vendor_id = 0x145f;
        d.product_id = 0x2f3;
        d.location = place;
        for (int n = 0; n < 2; ++n) {
            replay::recorded_interface i;
            i.number = n;
            i.output_reports = n == 0 ? std::vector<std::uint8_t>{0x4f} : std::vector<std::uint8_t>{0x01, 0x4f};
            i.path = std::string(place) + ":" + std::to_string(n);
            d.interfaces.push_back(std::move(i));
        }
        s.devices.push_back(std::move(d));
    }
    const auto add = [&s](replay::record_kind kind, std::size_t device, int interface, std::vector<std::uint8_t> report,
                          std::size_t packet) {
        replay::session_record r;
        r.kind = kind;
        r.device = device;
        r.interface = interface;
        r.report = std::move(report);
        r.source_index = packet;
        s.records.push_back(std::move(r));
    };
    add(replay::record_kind::arrival, 0, -1, {}, 1);
    add(replay::record_kind::arrival, 1, -1, {}, 2);
    add(replay::record_kind::host_to_device, 1, 1, {0x4f, 0, 1, 0}, 7);
    add(replay::record_kind::device_to_host, 1, 1, {0x24, 1, 0, 0x80}, 8);
    s.ended = true; // the recorded run ended there by itself
    return s;
}

TEST(ReplayPort, SaysWhereAndHowTheToolsReportDiffersFromTheRecordsNext)
{
    struct write_case {
        std::string_view what;
        std::string_view path;
        std::vector<std::vector<std::uint8_t>> writes;
        std::string divergence;
    };
    const std::vector<write_case> cases = {
        {"as recorded", "usb-2:1", {{0x4f, 0, 1, 0}}, ""},
        {"another byte",
         "usb-2:1",
         {{0x4f, 0, 2, 0}},
         "The replay stopped: at packet 7 the tool's report differs from the recorded one at byte 2: sent 0x2, "
         "recorded 0x1"},
        {"longer",
         "usb-2:1",
         {{0x4f, 0, 1, 0, 0}},
         "The replay stopped: at packet 7 the tool's report has 5 bytes, the recorded one 4"},
        {"another interface",
         "usb-2:0",
         {{0x4f, 0, 1, 0}},
         "The replay stopped: at packet 7 the tool wrote on interface 0, the recorded host on interface 1"},
        {"another dongle",
         "usb-1:1",
         {{0x4f, 0, 1, 0}},
         "The replay stopped: the tool wrote to 0x145f:0x2f3 at usb-1, which the recorded host wrote nothing to"},
        {"more than the record holds",
         "usb-2:1",
         {{0x4f, 0, 1, 0}, {0x4f, 0, 1, 0}},
         "The replay stopped: the tool wrote a report past the end of the record (its last report to the dongle is "
         "packet 7)"},
        {"nothing",
         "usb-2:1",
         {},
         "The replay stopped: the tool ended before packet 7, a report the recorded host wrote next"},
    };
    for (const write_case& c : cases) {
        replay::replay_port port(two_dongles());
        const std::vector<hid_interface_info> listed = port.enumerate(0x145f, 0x2f3);
        ASSERT_EQ(listed.size(), 4u) << "both dongles have arrived";
        const auto info =
            std::find_if(listed.begin(), listed.end(), [&c](const hid_interface_info& i) { return i.path == c.path; });
        ASSERT_NE(info, listed.end());
        const std::unique_ptr<hid_handle> handle = port.open(*info);
        for (const auto& w : c.writes)
            handle->write(w);
        EXPECT_EQ(port.divergence(), c.divergence) << c.what;
        // Stopped by a write, the replay lists no dongle and every interface is gone.
        const bool stopped = !c.divergence.empty() && !c.writes.empty();
        EXPECT_EQ(port.enumerate(0x145f, 0x2f3).empty(), stopped) << c.what;
        EXPECT_EQ(handle->disconnected(), stopped) << c.what;
    }
}

TEST(Replay, AToolThatEndsBeforeTheRecordDoesIsTold)
{
    const image_file image;
    const traced t("success", image.path);
    const capture_file file = t.file();
    // Under other IDs the tool finds no dongle and writes nothing.
    const tool_run r = replayed(file, image.path, {"-p", "0x2f4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.divergence, "The replay stopped: the tool ended before packet " +
                                std::to_string(first_host_packet(file, APP_OTA_CMD_GET_DEVICE_INFO)) +
                                ", a report the recorded host wrote next");
}

std::vector<std::uint8_t> bytes_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Replay, ATraceCutShortIsPlayedToItsCutAndThenTheDongleIsGone)
{
    const image_file image;
    const traced t("success", image.path);
    std::vector<std::uint8_t> bytes = bytes_of(t.trace);
    bytes.resize(bytes.size() * 2 / 3 + 1);
    const capture_file cut = replay::read_capture(bytes);
    EXPECT_TRUE(cut.cut_short);
    ASSERT_FALSE(cut.packets.empty());

    const tool_run r = replayed(cut, image.path);
    // A trace cut short is a run killed there: the tool plays it to its end
    // and then finds the dongle gone, as a dongle pulled out.
    EXPECT_EQ(r.divergence, "");
    EXPECT_EQ(r.status, 1);
    const bool gone = r.out.back() == "Device disconnected" ||
                      r.out.back() == "HID error: write failed: the recorded device has gone";
    EXPECT_TRUE(gone) << r.out.back();
    // Up to the cut the lines are the traced run's.
    ASSERT_LT(r.out.size(), t.run.out.size());
    EXPECT_EQ(std::vector<std::string>(t.run.out.begin(), t.run.out.begin() + 12),
              std::vector<std::string>(r.out.begin(), r.out.begin() + 12));
}

capture_packet event_packet(std::size_t number, std::uint64_t time, std::string text)
{
    capture_packet p;
    p.number = number;
    p.link_type = linktype_wireshark_upper_pdu;
    p.time_us = time;
    p.comment = std::move(text);
    return p;
}

capture_packet report_packet(std::size_t number, std::uint64_t time, std::vector<std::uint8_t> report)
{
    usbpcap_record r;
    r.device = 1;
    r.endpoint = 1;
    r.data = std::move(report);
    capture_packet p;
    p.number = number;
    p.link_type = linktype_usbpcap;
    p.time_us = time;
    p.data = usbpcap_packet(r);
    return p;
}

#ifndef _WIN32
// A classic pcap file: its header, then each packet with its record header.
std::vector<std::uint8_t> pcap_file(std::uint32_t link_type, const std::vector<std::vector<std::uint8_t>>& packets)
{
    std::vector<std::uint8_t> out;
    const auto put = [&out](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(0xA1B2C3D4, 4);
    put(2, 2);
    put(4, 2);
    put(0, 4);
    put(0, 4);
    put(65535, 4);
    put(link_type, 4);
    std::uint32_t second = 1;
    for (const auto& p : packets) {
        put(second++, 4);
        put(0, 4);
        put(static_cast<std::uint32_t>(p.size()), 4);
        put(static_cast<std::uint32_t>(p.size()), 4);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
#endif

TEST(Replay, AFileThatCannotBeReplayedIsOneLineOfWhy)
{
    const image_file image;
    const traced t("success", image.path);
    const capture_file file = t.file();

    std::vector<capture_packet> out_of_order = file.packets;
    out_of_order[4].time_us = out_of_order[3].time_us - 1;

    const std::vector<capture_packet> other_device = {
        event_packet(1, 0, "enumerated 0x46d:0xc52b: /dev/hidraw3 (interface 0, location usb-0000:00:14.0-3)"),
        event_packet(2, 10, "opened /dev/hidraw3 (interface 0, location usb-0000:00:14.0-3) as USB device 1"),
        report_packet(3, 20, {0x10, 0xff, 0x09, 0x00}),
    };

    struct error_case {
        std::string_view what;
        std::vector<capture_packet> packets;
        std::string error;
    };
    const std::vector<error_case> cases = {
        {"times that go back", out_of_order,
         "packet 5 is earlier than the one before it: the records are out of order"},
        {"a capture of another device", other_device,
         "no report in the capture is one of the dongle's update protocol: a capture of another device"},
        {"nothing", {}, "the capture holds no packets"},
        {"a report of a device no open named",
         {event_packet(1, 0, "enumerated 0x145f:0x2f3: none"), report_packet(2, 1, {0x4f, 0, 1, 0})},
         "packet 2: a report of USB device 1, which no open in the trace names"},
    };
    for (const error_case& c : cases)
        EXPECT_EQ(replay::session_from_capture(c.packets).error, c.error) << c.what;
}

TEST(Replay, ReadsPcapAndPcapngAndSaysWhatIsNeither)
{
    const std::string text = "not a capture at all\n";
    EXPECT_EQ(replay::read_capture(std::vector<std::uint8_t>(text.begin(), text.end())).error,
              "not a capture (neither pcap nor pcapng)");
    EXPECT_EQ(replay::read_capture({}).error.substr(0, 13), "not a capture");
#ifndef _WIN32
    // tcpdump's usbmon capture is classic pcap: libpcap reads it, a packet
    // cut off by the file's end included.
    const std::vector<std::uint8_t> usbmon_packet(64 + 64, 0x24);
    std::vector<std::uint8_t> bytes = pcap_file(220, {usbmon_packet, usbmon_packet});
    const capture_file whole = replay::read_capture(bytes);
    EXPECT_EQ(whole.error, "");
    ASSERT_EQ(whole.packets.size(), 2u);
    EXPECT_EQ(whole.packets[1].number, 2u);
    EXPECT_EQ(whole.packets[1].link_type, 220u);
    EXPECT_EQ(whole.packets[1].time_us, 2'000'000u);
    EXPECT_EQ(whole.packets[1].data, usbmon_packet);

    bytes.resize(bytes.size() - 10);
    const capture_file cut = replay::read_capture(bytes);
    EXPECT_EQ(cut.error, "");
    EXPECT_TRUE(cut.cut_short);
    EXPECT_EQ(cut.packets.size(), 1u);

    const capture_file ethernet = replay::read_capture(pcap_file(1, {usbmon_packet}));
    EXPECT_EQ(replay::session_from_capture(ethernet.packets).error,
              "packet 1 has link type 1, which the replay does not read (USBPcap 249, usbmon 189 and 220, the trace's "
              "events 252)");
#endif
}

} // namespace
} // namespace zt461k
