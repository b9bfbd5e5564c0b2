// The emulator's small parts: the link's frame grid, the demo image and the
// simulator's own options.
#include "demo_image.h"
#include "line_writer.h"
#include "link_timing.h"
#include "ota_image.h"
#include "scenarios.h"
#include "sim_options.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

namespace zt461k {
namespace {

using namespace std::chrono_literals;
using emu::clock;
using views = std::vector<std::string_view>;

// A fixed base for made-up times. The link is handed each instant as an argument, so these tests
// never sleep and give the same result on every run.
const clock::time_point t0 = clock::time_point{} + 1h;

TEST(LinkTiming, EveryHostReportTakesAFrameOfItsOwn)
{
    // With timing on, frames are 1 ms long and their boundaries lie at whole milliseconds after
    // t0.
    emu::link_timing link(true, t0);
    // Five writes back to back, each handed over when the previous returned.
    clock::time_point now = t0 + 300us;
    // The first write starts at 0.3 ms and returns at the end of that frame, 1 ms. The second
    // starts at 1 ms and returns at 2 ms, and so on up to 5 ms.
    std::vector<clock::duration> returns;
    for (int i = 0; i < 5; ++i) {
        now = link.host_report_sent(now);
        returns.push_back(now - t0);
    }
    EXPECT_EQ(returns, (std::vector<clock::duration>{1ms, 2ms, 3ms, 4ms, 5ms}));
    // These calls build on the frames already taken. The fifth write used the frame that ends at 5
    // ms, so a write at 5 ms gets the one ending at 6 ms, and a second write at the same instant
    // gets the one ending at 7 ms.
    EXPECT_EQ(link.host_report_sent(t0 + 5ms) - t0, 6ms) << "the frame in progress is free";
    EXPECT_EQ(link.host_report_sent(t0 + 5ms) - t0, 7ms) << "the same instant still costs a frame";
    // 20.5 ms lies inside the frame from 20 to 21 ms. That frame is free, so the write returns at
    // its end and not one frame later.
    EXPECT_EQ(link.host_report_sent(t0 + 20500us) - t0, 21ms) << "an idle link has no backlog";
}

TEST(LinkTiming, DeviceReportsGoOutOnePerFrameAtBoundaries)
{
    emu::link_timing link(true, t0);
    // A report that is ready exactly on a boundary has missed it and leaves at the next one, 2 ms.
    // The second report of the same instant finds 2 ms taken and moves on to 3 ms.
    EXPECT_EQ(link.device_report_due(t0 + 1ms) - t0, 2ms);
    EXPECT_EQ(link.device_report_due(t0 + 1ms) - t0, 3ms);
    // 2.5 ms would round up to 3 ms, but the report before took that boundary, so this one goes
    // out at 4 ms.
    EXPECT_EQ(link.device_report_due(t0 + 2500us) - t0, 4ms);
    EXPECT_EQ(link.device_report_due(t0 + 9100us) - t0, 10ms);

    // With timing off, both directions return the time they are given, without rounding or
    // queueing.
    emu::link_timing instant(false, t0);
    EXPECT_EQ(instant.host_report_sent(t0 + 1234us), t0 + 1234us);
    EXPECT_EQ(instant.device_report_due(t0 + 1234us), t0 + 1234us);
}

TEST(DemoImage, HeaderMatchesTheEmulatedDongleAsTheToolReadsIt)
{
    const auto bytes = emu::make_demo_image();
    EXPECT_EQ(bytes.size(), emu::demo_image_size);
    // A size that is no multiple of the 256-byte block makes the last block a partial one, so
    // updates with this image also exercise the fill.
    EXPECT_NE(bytes.size() % 256, 0u);
    EXPECT_EQ(bytes, emu::make_demo_image()) << "deterministic";

    ota_image image;
    transcript_writer out;
    parse_ota_image(image, bytes, out);
    EXPECT_EQ(image.ota_file_pid, 0x2f3);
    EXPECT_EQ(image.ota_file_vid, 0x145f);
    EXPECT_EQ(image.ota_file_size, bytes.size());
    // The checksum is the plain sum of the bytes after the 60-byte header. The start value's type
    // makes the sum run in 32 bits, where it wraps around like the field it is compared with.
    EXPECT_EQ(image.ota_file_checksum, std::accumulate(bytes.begin() + 60, bytes.end(), std::uint32_t{0}));
    EXPECT_EQ(image.ota_file_version, "ZT461K_DEMO_V1.02");

    // Parsed into the same object as before, so the checks also show that the old product, vendor
    // and size are overwritten.
    const auto other = emu::make_demo_image(70000, 0x1234, 0xabcd);
    parse_ota_image(image, other, out);
    EXPECT_EQ(image.ota_file_pid, 0x1234);
    EXPECT_EQ(image.ota_file_vid, 0xabcd);
    EXPECT_EQ(image.ota_file_size, 70000u);
    // Only the bytes after the header are collected. A byte has 256 possible values, so a set of
    // that size holds them all.
    const std::set<std::uint8_t> values(other.begin() + 60, other.end());
    EXPECT_EQ(values.size(), 256u) << "every byte value occurs, so a host that drops or alters one is caught";

    EXPECT_EQ(emu::make_demo_image(30).size(), 30u) << "shorter than the header";
}

TEST(DemoImage, EveryScenarioIsListedFindableAndBuildable)
{
    for (const auto& s : emu::scenario_list()) {
        SCOPED_TRACE(s.name);
        // Compares addresses, so the lookup must return the list's own entry and not an equal
        // copy. The loop variable has to be a reference for this to hold.
        EXPECT_EQ(emu::find_scenario(s.name), &s);
        EXPECT_FALSE(s.summary.empty());
        EXPECT_NO_THROW(emu::scenario(s.name, emu::make_demo_image()));
    }
    // An unknown name gives a null pointer from the lookup but an exception from the builder, so
    // callers of the lookup must check before they use the result.
    EXPECT_EQ(emu::find_scenario("nonsense"), nullptr);
    EXPECT_THROW(emu::scenario("nonsense", {}), std::invalid_argument);
}

TEST(SimOptions, OwnOptionsAndTheToolsAreParsedTogether)
{
    // Mixes the simulator's options with the tool's, and values given after a space with values
    // given after an equals sign. --ota is a shortened --ota_file, which the tool accepts.
    const views args = {
        "-p",    "2F3",         "--scenario",       "random-order",           "--seed=9", "--link", "instant",
        "--ota", "x.bin",       "--image-size=777", "--reenumerate-delay-ms", "5",        "--wait", "--dongles",
        "8",     "--locations", "windows"};
    const emu::sim_command_line cl = emu::parse_sim_command_line(args);
    ASSERT_EQ(cl.tool.result, command_line::outcome::run) << cl.tool.error;
    const emu::sim_options& o = cl.sim;
    EXPECT_EQ(o.scenario, "random-order");
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.link, link_model::instant);
    EXPECT_EQ(o.image_size, 777u);
    EXPECT_EQ(o.reenumerate_delay, 5ms);
    EXPECT_EQ(o.dongles, 8u);
    EXPECT_EQ(o.locations, emu::location_style::windows_usb);
    // The number passed in becomes the last port of the path: 3 ends in USB(3) in the Windows
    // style, and 12 ends in .12 in the Linux style.
    EXPECT_EQ(emu::sim_location(o.locations, 3), "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)");
    EXPECT_EQ(emu::sim_location(emu::location_style::linux_usb, 12), "usb-0000:00:14.0-1.12");
    EXPECT_EQ(emu::sim_location(emu::location_style::emulated, 2), "emu-2");
    EXPECT_FALSE(o.list_scenarios);
    EXPECT_EQ(cl.tool.values.usb_pid, "2F3");
    EXPECT_EQ(cl.tool.values.ota_file, "x.bin");
    EXPECT_TRUE(cl.tool.values.wait);

    EXPECT_TRUE(emu::parse_sim_command_line(views{"-p", "2F3", "--list-scenarios"}).sim.list_scenarios);
    // The sim's own names are whole names only: a prefix stays the tool's.
    EXPECT_TRUE(emu::parse_sim_command_line(views{"--lis"}).tool.values.list);
    EXPECT_EQ(emu::parse_sim_command_line(views{"--bogus"}).tool.error, "unrecognized arguments: --bogus");

    const emu::sim_options defaults = emu::parse_sim_command_line({}).sim;
    EXPECT_EQ(defaults.scenario, "success");
    EXPECT_EQ(defaults.link, link_model::usb_full_speed);
    EXPECT_EQ(defaults.reenumerate_delay, 500ms);
    EXPECT_EQ(defaults.dongles, 1u);
    EXPECT_EQ(defaults.locations, emu::location_style::emulated);
}

TEST(SimOptions, BadValuesAreUsageErrors)
{
    // Covers missing, malformed and out-of-range values. 268435457 is 2^28 + 1, and
    // 18446744073709551615 still fits in 64 bits, so it has to be refused for its size. For
    // --dongles, 0 and 65 lie on either side of the accepted range.
    const std::vector<views> cases = {{"--scenario", "no-such-thing"},
                                      {"--scenario"},
                                      {"--link", "usb"},
                                      {"--seed", "-1"},
                                      {"--image-size", "12k"},
                                      {"--image-size", "18446744073709551615"}, // would exhaust memory
                                      {"--image-size", "99999999999"},
                                      {"--image-size=268435457"},
                                      {"--seed="},
                                      {"--reenumerate-delay-ms", "x"},
                                      {"--dongles", "0"},
                                      {"--dongles", "65"},
                                      {"--locations", "mac"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        const emu::sim_command_line cl = emu::parse_sim_command_line(args);
        EXPECT_EQ(cl.tool.result, command_line::outcome::usage_error);
        // The message must name the option without its value. For "--seed=" the text is cut at the
        // equals sign, giving "argument --seed: ". Where there is no equals sign, find() returns
        // npos and substr() keeps the whole name.
        EXPECT_TRUE(
            cl.tool.error.starts_with("argument " + std::string(args.front()).substr(0, args.front().find('=')) + ": "))
            << cl.tool.error;
    }
}

TEST(SimOptions, TellsWhetherTheToolIsGivenAnImageFile)
{
    // An image file can be named by the short option, with its value apart or attached, by the
    // long one, or by a shortened long one such as --o.
    const std::vector<std::pair<views, bool>> cases = {
        {{}, false},
        {{"-p", "2f3", "-v", "145f"}, false},
        {{"-f", "a.bin"}, true},
        {{"-fa.bin"}, true},
        {{"--ota_file=a.bin"}, true},
        {{"--ota", "a.bin"}, true},
        {{"--usb_pid", "2f3", "--o=a.bin"}, true},
    };
    for (const auto& [args, named] : cases) {
        // front() must not be called on an empty list, so the first case gets a label of its own.
        SCOPED_TRACE(args.empty() ? "none" : std::string(args.front()));
        EXPECT_EQ(emu::parse_sim_command_line(args).names_image_file, named);
    }
}

} // namespace
} // namespace zt461k
