/*
 * Runs the whole update tool against an emulated dongle and checks what a caller sees: the exit
 * status, the lines on both output streams and whether anything reached the device. A scenario
 * name picks the dongle's behaviour and the arguments are passed as on a command line, each run
 * starting from its own options. Status 1 stands for a run that failed or an ID that was refused,
 * and 2 for a usage error, which leaves standard output empty. The last test calls the tool
 * directly with a port of its own, because the failure it needs comes from the platform and not
 * from the dongle.
 */
#include "support/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zt461k {
namespace {

using testing::run_options;
using testing::run_update_against;

// How every kind of run ends. Only the bootloader's success status is exit
// status 0; a run that wrote no firmware never reports success.
TEST(ExitStatus, EveryEndOfTheRunHasItsStatusAndLastLine)
{
    // The ID cases use the scenario that would otherwise succeed, so the argument alone causes the
    // failure. IDs are read as hexadecimal even without a prefix: 10000 is 65536, one more than 16
    // bits can hold. The longest value is 2^64 + 0x2f3, which a 64-bit number would cut down to
    // the valid ID 0x2f3, so overflow has to be noticed while parsing.
    struct {
        const char* why;
        const char* scenario;
        std::vector<std::string> args;
        int status;
        std::string last_line;
    } cases[] = {
        {"the bootloader reports success", "success", {}, 0, "OTA Success!"},
        {"the bootloader reports an error code", "error-status", {}, 1, "OTA Error=0x5"},
        {"identity check fails in the application phase", "identity-mismatch-app", {}, 1, "read_device_info fail"},
        {"no bootloader after 31 attempts", "no-bootloader", {}, 1, "Device no found"},
        {"identity check fails in the bootloader phase", "identity-mismatch-boot", {}, 1, "read_device_info fail"},
        {"the bootloader refuses the image", "image-refused", {}, 1, "Image error rsp=0x3"},
        {"the bootloader does not answer the image", "no-answer-image-info", {}, 1, "no rsp"},
        {"a product ID that is not hexadecimal",
         "success",
         {"-p", "zz"},
         1,
         "Invalid USB PID, not a hexadecimal number: zz"},
        {"a vendor ID that is not hexadecimal",
         "success",
         {"--usb_vid=14g5"},
         1,
         "Invalid USB VID, not a hexadecimal number: 14g5"},
        {"a product ID wider than 16 bits", "success", {"-p", "0x12345"}, 1, "Invalid USB PID, above 0xffff: 0x12345"},
        {"a vendor ID wider than 16 bits", "success", {"-v", "10000"}, 1, "Invalid USB VID, above 0xffff: 10000"},
        {"a product ID that would wrap around to the dongle's",
         "success",
         {"-p", "0x100000000000002f3"},
         1,
         "Invalid USB PID, above 0xffff: 0x100000000000002f3"},
    };
    for (const auto& c : cases) {
        const auto run = run_update_against(c.scenario, run_options().with_args(c.args));
        EXPECT_EQ(run.status, c.status) << c.why;
        // Stops here on an empty transcript, since back() on it would be undefined.
        ASSERT_FALSE(run.out.empty()) << c.why;
        EXPECT_EQ(run.out.back(), c.last_line) << c.why;
    }
}

TEST(ExitStatus, AnIdWiderThan16BitsIsRefusedBeforeAnyDeviceIsLookedFor)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-p", "0x12345"}, {"-v", "0x10000"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const auto run = run_update_against("success", run_options().with_args(args));
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.received.empty()) << "nothing is written to the dongle";
        // The search for a device ends in this line when it finds nothing. Its absence shows that
        // the refusal came first.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), "Device no found"), 0);
    }
}

TEST(ExitStatus, AnUnparsableCommandLineIsStatus2WithNothingOnStandardOutput)
{
    const auto run = run_update_against("success", run_options().with_args({"--bogus"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    ASSERT_FALSE(run.err.empty());
    EXPECT_TRUE(run.err.front().starts_with("usage: "));
    // The scenario would accept an update, so this shows that the tool stopped before telling the
    // dongle to enter update mode.
    EXPECT_FALSE(run.outcome.enter_update_received);
}

// The bootloader answers to its own IDs: named as the normal ones, the tool
// would tell a bootloader to enter update mode.
TEST(ExitStatus, TheBootloadersIdsAsTheNormalOnesAreAUsageError)
{
    // The same two IDs with and without a prefix, with leading zeros, with a capital X and in
    // either order. The comparison must be made on the parsed numbers and not on the text.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-p", "0x1", "-v", "0x3206"},
                                                 {"--usb_pid=0001", "--usb_vid=3206"},
                                                 {"-v", "0X3206", "-p", "1", "--all"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const auto run = run_update_against("already-in-bootloader", run_options().with_args(args));
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty());
        ASSERT_FALSE(run.err.empty());
        EXPECT_TRUE(run.err.front().starts_with("usage: "));
        EXPECT_EQ(run.err.back(), "zt461k-ota: error: argument -p/--usb_pid, -v/--usb_vid: 0x3206:0x1 are the "
                                  "bootloader's IDs, not the dongle's normal ones");
        EXPECT_TRUE(run.received.empty()) << "nothing is written to the bootloader";
    }
    // Either one alone may be the bootloader's.
    const auto run = run_update_against("success", run_options().with_args({"-v", "0x3206", "-p", "0x2"}));
    // Only the usage error is ruled out here. How the run ends with these IDs is left open.
    EXPECT_NE(run.status, 2);
}

TEST(ExitStatus, APlatformThatRefusesTheOpenStopsTheToolWithStatus1)
{
    class refusing_port final : public hid_port {
        std::vector<hid_interface_info> enumerate(std::uint16_t vid, std::uint16_t pid) override
        {
            // Lists an interface for whatever IDs are asked for, so the search succeeds and the
            // tool goes on to open(), the call under test.
            return {{"/dev/hidraw0", vid, pid, 0}};
        }
        std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
        {
            // The exception must be caught inside run_tool(), which turns its text into the last
            // output line and returns 1.
            throw hid_error("Cannot open HID device " + info.path + ": Permission denied");
        }
    } port;
    transcript_writer out;
    transcript_writer err;
    testing::test_sleeper sleep(100);
    const std::vector<std::string_view> args = {"-f", "/nonexistent/ota.bin"};
    EXPECT_EQ(run_tool("zt461k-ota", args, tool_context{port, out, err, sleep}), 1);
    EXPECT_EQ(out.lines().back(), "HID error: Cannot open HID device /dev/hidraw0: Permission denied");
}

} // namespace
} // namespace zt461k
