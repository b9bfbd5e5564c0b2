// The parts of zt461k-virtual-dongle that need no kernel: the report
// descriptors it gives the kernel, its command line and its verdict.
#include "dongle_options.h"
#include "frame_pacer.h"
#include "interface_descriptor.h"
#include "report_descriptor.h"
#include "transfer_window.h"
#include "virtual_dongle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <string>
#include <vector>

namespace {

using namespace zt461k;
using zt461k::uhid::parsed_dongle_options;

// The tool reads these descriptors back from sysfs and picks its update
// report by position; what it parses is what the kernel was given.
TEST(InterfaceDescriptor, DeclaresTheOutputReportsTheToolCounts)
{
    struct row {
        std::size_t output_reports;
        std::vector<std::uint8_t> ids;
        const char* why;
    };
    const row rows[] = {
        {1, {0x4F}, "a decoy: the host report ID, but only one output report"},
        {2, {0x4E, 0x4F}, "the update interface: 0x4F is the second entry"},
        {3, {0x4E, 0x4F, 0x50}, "more than two: not the update interface"},
        {0, {}, "no output report at all"},
    };
    for (const row& r : rows) {
        const auto descriptor = uhid::interface_descriptor(r.output_reports);
        EXPECT_EQ(output_report_ids(descriptor), r.ids) << r.why;
        EXPECT_EQ(uhid::output_report_ids_for(r.output_reports), r.ids) << r.why;
    }
}

TEST(InterfaceDescriptor, InputReportIsTheDeviceReportWith63DataBytes)
{
    const auto d = uhid::interface_descriptor(2);
    // Report ID 0x24, then its usage, then the Input item, with the 63-byte
    // count in force; and every collection closed.
    const std::vector<std::uint8_t> input = {0x85, 0x24, 0x09, 0x01, 0x81, 0x02};
    EXPECT_NE(std::search(d.begin(), d.end(), input.begin(), input.end()), d.end());
    const std::vector<std::uint8_t> count = {0x95, 63};
    EXPECT_NE(std::search(d.begin(), d.end(), count.begin(), count.end()), d.end());
    EXPECT_EQ(d.back(), 0xC0);
}

parsed_dongle_options parse(std::vector<std::string_view> args)
{
    return uhid::parse_dongle_options(args);
}

TEST(DongleOptions, ValuesInBothFormsAndTheirDefaults)
{
    const auto defaults = parse({});
    ASSERT_EQ(defaults.result, parsed_dongle_options::outcome::run);
    EXPECT_EQ(defaults.values.scenario, "success");
    EXPECT_EQ(defaults.values.vid, 0x145f);
    EXPECT_EQ(defaults.values.pid, 0x2f3);
    EXPECT_FALSE(defaults.values.image_file);

    const auto set =
        parse({"--scenario=decoy-interface", "-v", "1234", "--usb_pid=0X00aB", "--image-size", "256100", "--seed", "7",
               "--reenumerate-delay-ms=250", "--unplug-gap-ms", "500", "--phys", "tray/port-3"});
    ASSERT_EQ(set.result, parsed_dongle_options::outcome::run) << set.error;
    EXPECT_EQ(set.values.scenario, "decoy-interface");
    EXPECT_EQ(set.values.vid, 0x1234);
    EXPECT_EQ(set.values.pid, 0xab);
    EXPECT_EQ(set.values.image_size, 256100u);
    EXPECT_EQ(set.values.seed, 7u);
    EXPECT_EQ(set.values.reenumerate_delay.count(), 250);
    EXPECT_EQ(set.values.unplug_gap.count(), 500);
    EXPECT_EQ(set.values.phys, "tray/port-3");
    const std::string longest(48, 'p');
    EXPECT_EQ(parse({"--phys", longest}).values.phys, longest);
}

TEST(DongleOptions, UsbTakesAnOptionalController)
{
    struct row {
        std::vector<std::string_view> args;
        std::optional<std::string> controller;
        bool pace;
    };
    const row rows[] = {
        {{}, std::nullopt, false},
        {{"--usb"}, "", false},
        {{"--usb", "--pace"}, "", true},
        {{"--usb", "dummy_udc.2", "--scenario", "success"}, "dummy_udc.2", false},
        {{"--usb=musb-hdrc.0", "--pace"}, "musb-hdrc.0", true},
        {{"--pace", "--usb", "-s", "success"}, "", true},
        {{"--pace"}, std::nullopt, true}, // on uhid
    };
    for (const row& r : rows) {
        const auto parsed = parse(r.args);
        ASSERT_EQ(parsed.result, parsed_dongle_options::outcome::run) << parsed.error;
        EXPECT_EQ(parsed.values.usb_controller, r.controller);
        EXPECT_EQ(parsed.values.pace, r.pace);
    }
}

TEST(DongleOptions, UnusableCommandLinesAreUsageErrors)
{
    const std::string too_long(49, 'p');
    const std::vector<std::vector<std::string_view>> rows = {
        {"--scenario", "no-such-scenario"},     // a name the model does not know
        {"--scenario"},                         // no value
        {"--usb_vid", "12345"},                 // wider than a USB ID
        {"--usb_pid", "zz"},                    // not hexadecimal
        {"--image-size", "12k"},                // not a plain number
        {"--unplug-gap-ms", "-1"},              // not a delay
        {"-f", "a.bin", "--image-size", "100"}, // two images
        {"--ota"},                              // the image option without its path
        {"--phys="},                            // no port
        {"--phys", too_long},                   // cut by the kernel, read as another port
        {"--usb", "--phys", "tray/1"},          // over USB the kernel names the port
        {"--usb", "--unplug-gap-ms", "500"},    // a USB device's interfaces go at once
        {"--usb=dummy_udc.0", "extra"},         // one controller only
    };
    for (const auto& args : rows)
        EXPECT_EQ(parse(args).result, parsed_dongle_options::outcome::usage_error) << args.front();
    EXPECT_EQ(parse({"--list-scenarios"}).result, parsed_dongle_options::outcome::list);
    EXPECT_EQ(parse({"-h"}).result, parsed_dongle_options::outcome::help);
}

// A full-speed endpoint polled every frame carries one report per 1 ms frame:
// a second report in the same frame waits for the next one, a report after
// an idle stretch goes at once.
TEST(FramePacer, OneReportPerFrameWhenOn)
{
    using namespace std::chrono_literals;
    const auto epoch = uhid::frame_pacer::clock::now();
    uhid::frame_pacer pacer(true, epoch);
    EXPECT_TRUE(pacer.may_pass(epoch + 300us));
    pacer.passed(epoch + 300us);
    EXPECT_FALSE(pacer.may_pass(epoch + 999us)) << "a second report in frame 0";
    EXPECT_EQ(pacer.next(), epoch + 1ms);
    EXPECT_TRUE(pacer.may_pass(epoch + 1ms));
    pacer.passed(epoch + 7500us);
    EXPECT_FALSE(pacer.may_pass(epoch + 7900us));
    EXPECT_EQ(pacer.next(), epoch + 8ms);

    uhid::frame_pacer unpaced(false, epoch);
    unpaced.passed(epoch);
    EXPECT_TRUE(unpaced.may_pass(epoch)) << "no limit when off";
}

TEST(DongleVerdict, CompleteOnlyWithTheSuccessStatusAndAnIntactImage)
{
    emu::dongle_outcome o;
    o.final_status = 1;
    o.image_intact = true;
    o.blocks_served = 20;
    EXPECT_TRUE(uhid::update_complete(o));
    EXPECT_EQ(uhid::outcome_line(o, "a0,b0"), "virtual dongle: switch=no image_info=no image_answer=none blocks=20 "
                                              "final=0x1 intact=yes opened=a0,b0 verdict=complete");

    EXPECT_EQ(uhid::outcome_line(o, "b0", "12.500000,18.250000"),
              "virtual dongle: switch=no image_info=no image_answer=none blocks=20 "
              "final=0x1 intact=yes transfer=12.500000,18.250000 opened=b0 verdict=complete")
        << "the transfer window, where one began, before the opens and the verdict that scripts read last";

    o.image_intact = false; // the success status sent although a block was bad
    EXPECT_FALSE(uhid::update_complete(o));
    o.image_intact = true;
    o.final_status = 5;
    EXPECT_FALSE(uhid::update_complete(o));
    o.final_status.reset();
    EXPECT_FALSE(uhid::update_complete(o));
}

TEST(TransferWindow, RunsFromTheImageInformationToTheLastReportSent)
{
    using namespace std::chrono_literals;
    uhid::transfer_window window;
    emu::dongle_outcome o;
    const emu::clock::time_point start{2s};
    window.sent(start);
    window.taken(o, start + 1ms);
    EXPECT_EQ(window.text(), "") << "nothing before the image information";
    o.image_info_received = true;
    window.taken(o, start + 500ms);
    window.taken(o, start + 600ms);
    EXPECT_EQ(window.text(), "2.500000,2.500000");
    window.sent(start + 700ms);
    window.sent(start + 2750ms);
    EXPECT_EQ(window.text(), "2.500000,4.750000");
}

} // namespace
