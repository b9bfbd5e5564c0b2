/*
 * Runs whole updates against an emulated dongle and checks what the host printed, what status it
 * ended with and what reached the dongle. Each test names a scenario, may add an image, arguments
 * or hooks that refuse opens or alter listings, and gets back one update_run to inspect. A full
 * run reads the identity in application mode, switches the dongle, pauses, finds the bootloader,
 * reads the identity again, sends the image info and then serves blocks as they are requested. The
 * counts rest on one lookup of the application followed by at most 31 attempts to find the
 * bootloader.
 */
#include "access_advice.h"
#include "hex_form.h"
#include "ota_constants.h"
#include "support/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace zt461k {
namespace {

using testing::run_options;
using testing::run_update_against;
using testing::update_run;
using strings = std::vector<std::string>;

// Printed once for each identity query: twice in a run that switches the dongle, once when it
// starts in its bootloader.
const strings identity_lines = {"read device info", "device pid=0x2f3 vid=0x145f",
                                "ota_file_pid=0x2f3 ota_file_vid=0x145f"};

// The sum leaves out the first 60 bytes, so the image must be at least that long. Starting from 0u
// keeps the addition in 32-bit unsigned arithmetic, where an overflow wraps instead of being
// undefined.
std::string demo_summary(const std::vector<std::uint8_t>& image)
{
    const std::uint32_t checksum = std::accumulate(image.begin() + 60, image.end(), 0u);
    return "Pid=0x2f3 Vid=0x145f Version=ZT461K_DEMO_V1.02 Size=" + std::to_string(image.size()) +
           " Checksum=" + std::to_string(checksum);
}

strings concat(std::initializer_list<strings> parts)
{
    strings all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One line for each 256-byte block, with a last one for a remainder: 600 bytes give offsets 0x0,
// 0x100 and 0x200. An empty image gives no lines.
strings sequential_requests(std::size_t image_size)
{
    strings lines;
    for (std::size_t offset = 0; offset < image_size; offset += 256)
        lines.push_back("Rx data req offset=" + hex_form(offset));
    return lines;
}

// The transcript without the "Device no found" lines that may come while the
// dongle re-enumerates, which sit between the two "63" lines.
strings without_reenumeration(strings lines)
{
    const auto first = std::find(lines.begin(), lines.end(), "63");
    // When the first "63" is missing, the search starts at the end, as first + 1 would step past
    // it. With only one "63", second is the end and the filter covers all that follows.
    const auto second = std::find(first == lines.end() ? lines.end() : first + 1, lines.end(), "63");
    // Only the stretch between the two marks is filtered, so a "Device no found" before the first
    // or after the second stays and still fails the comparison.
    lines.erase(std::remove(first, second, std::string("Device no found")), second);
    return lines;
}

// Counts lines that are equal as a whole, so a refusal followed by ", trying again" is not counted
// as the plain refusal. The result is signed and compares with the signed numbers in the tables.
std::ptrdiff_t count(const strings& lines, const std::string& text)
{
    return std::count(lines.begin(), lines.end(), text);
}

TEST(UpdateSequence, ATypicalRunPrintsTheWholeTranscriptAndDeliversEveryByte)
{
    const auto image = emu::make_demo_image();
    const update_run run = run_update_against("success", run_options().with_image(image));

    const strings expected = concat({
        {"Search OTA device", "Open ota file success", demo_summary(image), "63"},
        identity_lines,
        {"63"},
        identity_lines,
        {"send image info", "Ota start wait device data req"},
        sequential_requests(image.size()),
        {"OTA Success!"},
    });
    // The identity lines appear on both sides of the second "63", once from each mode. The polling
    // lines between the marks depend on how long the dongle takes to come back, so they are
    // dropped before the comparison.
    EXPECT_EQ(without_reenumeration(run.out), expected);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.empty());
    EXPECT_TRUE(run.outcome.image_intact) << "the dongle did not get every byte, 0xFF fill included";
    EXPECT_EQ(run.outcome.final_status, 1);
    // front() on an empty vector is undefined, so the test stops here if there was no sleep. Only
    // the first is compared, since polling for the bootloader may add shorter ones after it.
    ASSERT_FALSE(run.long_sleeps.empty()) << "no pause after the switch";
    EXPECT_EQ(run.long_sleeps.front(), std::chrono::seconds(2)) << "the pause after the switch";
}

TEST(UpdateSequence, TheHostSendsEachMessageToTheUpdateInterfaceInOrder)
{
    const update_run run = run_update_against("decoy-interface");
    ASSERT_EQ(run.status, 0);
    std::vector<std::pair<emu::dongle_mode, std::uint8_t>> commands;
    for (const auto& r : run.received) {
        EXPECT_EQ(r.interface_index, 1u) << "nothing goes to the decoy listed first";
        EXPECT_EQ(r.data[0], APP_OTA_OUT_REPORT_ID);
        EXPECT_EQ(r.size, APP_OTA_REPORT_SIZE);
        // Repeats in a row become one entry, so the many block messages show as a single 0x82 and
        // the list does not depend on the image size. The empty check has to come first, as back()
        // needs an element.
        if (commands.empty() || commands.back() != std::pair{r.mode, r.data[3]})
            commands.emplace_back(r.mode, r.data[3]);
    }
    using enum emu::dongle_mode;
    // The identity is asked for with 0x00 in both modes and 0x03 switches the dongle. The
    // bootloader then gets the image info in 0x01 and the blocks in 0x82.
    const std::vector<std::pair<emu::dongle_mode, std::uint8_t>> expected = {
        {application, 0x00}, {application, 0x03}, {bootloader, 0x00}, {bootloader, 0x01}, {bootloader, 0x82}};
    EXPECT_EQ(commands, expected);
}

TEST(UpdateSequence, ADongleAlreadyInUpdateModeIsServedWithoutThePause)
{
    const auto image = emu::make_demo_image();
    const update_run run = run_update_against("already-in-bootloader", run_options().with_image(image));
    // The one "Device no found" comes from the lookup of the application, made before the
    // bootloader is looked for. There is no switch, so "63" and the identity lines come only once.
    const strings expected = concat({
        {"Search OTA device", "Open ota file success", demo_summary(image), "Device no found", "63"},
        identity_lines,
        {"send image info", "Ota start wait device data req"},
        sequential_requests(image.size()),
        {"OTA Success!"},
    });
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.long_sleeps.empty()) << "no 2 s pause and no bootloader polling";
    EXPECT_TRUE(run.outcome.image_intact);
}

TEST(UpdateSequence, ABootloaderFoundAtTheLastAttemptIsServed)
{
    const update_run run = run_update_against("late-bootloader");
    EXPECT_EQ(run.status, 0);
    // The application was found and printed no such line, so these are 30 failed attempts to find
    // the bootloader, and the 31st, the last allowed, finds it.
    EXPECT_EQ(count(run.out, "Device no found"), 30);
    EXPECT_EQ(run.out.back(), "OTA Success!");
    EXPECT_TRUE(run.outcome.image_intact);
}

TEST(UpdateSequence, NoDongleAtAllEndsWithStatus1After32Attempts)
{
    const update_run run = run_update_against("no-bootloader", run_options().with_args({"-p", "0x7ff1"}));
    EXPECT_EQ(run.status, 1);
    // One failed lookup of the application and 31 failed attempts for the bootloader make 32.
    EXPECT_EQ(count(run.out, "Device no found"), 32);
    // A pause follows each failed attempt for the bootloader. The lookup of the application adds
    // none, as the run that starts in the bootloader shows with its empty list of sleeps.
    EXPECT_EQ(std::count(run.long_sleeps.begin(), run.long_sleeps.end(), std::chrono::milliseconds(100)), 31);
}

// A search that finds no dongle in either mode: the 32 lines it always
// printed, then one that says where it looked and where to look next. (A
// dongle that was switched and never came back keeps "Device no found" last.)
TEST(UpdateSequence, ASearchThatFindsNoDongleEndsWithWhereItLooked)
{
    // Closes the parenthesis that each last_line opens, so both cases share the part that names
    // the bootloader.
    const std::string boot = ", or in its bootloader VID 0x3206, PID 0x1)";
    struct {
        const char* why;
        std::vector<std::string> args;
        std::string last_line;
    } cases[] = {
        {"IDs that the dongle does not have",
         {"-p", "0x2f4"},
         "No dongle to update was found (VID 0x145f, PID 0x2f4" + boot + "; --list shows what is attached"},
        {"a port with nothing plugged in (the dongle is at emu-1)",
         {"--port", "usb-0000:00:14.0-9"},
         "No dongle to update was found at usb-0000:00:14.0-9 (VID 0x145f, PID 0x2f3" + boot +
             "; --list shows what is attached, and where"},
    };
    const auto image = emu::make_demo_image();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The scenario has a working dongle attached in both cases; it is the arguments that
        // exclude it, by product ID or by port.
        const update_run run = run_update_against("success", run_options().with_image(image).with_args(c.args));
        strings expected = {"Search OTA device", "Open ota file success", demo_summary(image)};
        expected.insert(expected.end(), 32, "Device no found");
        expected.push_back(c.last_line);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.received.empty()) << "nothing is written to a dongle that was not found";
    }
}

// A node refused for lack of permission: right after re-enumeration udev has
// not handed the bootloader's node over yet, so the search counts it as a
// failed attempt and goes on; a refusal that lasts ends the tool with advice.
TEST(UpdateSequence, ABootloaderNodeRefusedForPermissionIsTriedAgain)
{
    struct {
        const char* why;
        // 1000 is more than the 31 attempts of a search, so that case is refused to the end.
        int refusals; // bootloader opens refused before one is let through
        int status;
    } const cases[] = {
        {"udev applies the rule after three attempts", 3, 0},
        {"refused on every attempt", 1000, 1},
    };
    for (const auto& c : cases) {
        int refused = 0;
        std::string node;
        const update_run run =
            run_update_against("success", run_options().refusing([&](const hid_interface_info& info) {
                // Opens of the application's node pass, so the dongle is switched as usual and
                // only the bootloader's node is refused.
                if (info.vendor_id != APP_OTA_BOOT_VID || info.product_id != APP_OTA_BOOT_PID || refused >= c.refusals)
                    return false;
                node = info.path;
                // Counts the refusal and returns true in one step. After three refusals with a
                // limit of 3, the condition above lets the next open through.
                return ++refused > 0;
            }));
        // The path is known only once the hook has run, so the expected lines are built after the
        // update has ended.
        const std::ptrdiff_t retries = count(run.out, permission_retry_line(node));
        EXPECT_EQ(run.status, c.status) << c.why;
        if (c.status == 0) {
            EXPECT_EQ(retries, c.refusals) << c.why << ": one line per refused attempt";
            EXPECT_EQ(run.out.back(), "OTA Success!") << c.why;
            EXPECT_TRUE(run.outcome.image_intact) << c.why;
        } else {
            EXPECT_EQ(retries, 31) << c.why << ": every attempt of the search";
            EXPECT_EQ(run.out.back(), permission_advice_line(node)) << c.why;
            EXPECT_EQ(run.outcome.blocks_served, 0u) << c.why;
        }
        // The status serves as the expected count too: 0 for a run that succeeds, 1 for the run
        // that ends with the advice.
        EXPECT_EQ(count(run.out, permission_advice_line(node)), c.status) << c.why << ": advice only at the end";
    }
}

// The bootloader's node listed, then gone by its open: the bootloader
// restarting once more, or the listing caught its node on the way out. The
// search counts it as a failed attempt and looks again.
TEST(UpdateSequence, ABootloaderNodeGoneBeforeItsOpenIsLookedForAgain)
{
    struct {
        const char* why;
        int stale; // bootloader listings whose node has gone by the open
        int status;
    } const cases[] = {
        {"gone at the first two attempts", 2, 0},
        {"gone at every attempt", 1000, 1},
    };
    for (const auto& c : cases) {
        int listed = 0;
        const update_run run = run_update_against(
            "success",
            run_options().with_listing([&](std::vector<hid_interface_info>& found, std::chrono::microseconds) {
                // The count goes up only for listings that start with a bootloader. With a limit
                // of 2, counts 0 and 1 get the stale path and count 2 is left as it is.
                if (!found.empty() && found.front().vendor_id == APP_OTA_BOOT_VID && listed++ < c.stale)
                    found.front().path = "emulated:1:0:0"; // the node of the dongle before its switch
            }));
        EXPECT_EQ(run.status, c.status) << c.why;
        if (c.status == 0) {
            EXPECT_EQ(run.out.back(), "OTA Success!") << c.why;
            EXPECT_TRUE(run.outcome.image_intact) << c.why;
        } else {
            // A node that has gone prints the same line as no dongle at all, and the run ends
            // without advice about permissions, since nothing was refused.
            EXPECT_EQ(run.out.back(), "Device no found") << c.why;
            EXPECT_EQ(count(run.out, "Device no found"), 31) << c.why << ": every attempt of the search";
        }
        for (const auto& line : run.out)
            EXPECT_FALSE(line.starts_with("HID error")) << c.why << ": " << line;
    }
}

// The application's node gets no second try, unlike the bootloader's: the first refusal that
// leaves nothing to select ends the run, with no "trying again" line.
TEST(UpdateSequence, AnApplicationNodeRefusedForPermissionEndsWithTheAdvice)
{
    std::string node;
    const update_run run = run_update_against("success", run_options().refusing([&](const hid_interface_info& info) {
        node = info.path;
        return true;
    }));
    EXPECT_EQ(run.status, 1);
    // Makes sure that a refusal took place and gave a path; the checks below build their lines
    // from it.
    ASSERT_FALSE(node.empty());
    EXPECT_EQ(run.out.back(), permission_advice_line(node));
    EXPECT_NE(run.out.back().find(node), std::string::npos) << "the line names the node";
    EXPECT_EQ(count(run.out, permission_retry_line(node)), 0);
    EXPECT_TRUE(run.received.empty()) << "nothing reached the dongle";
}

// An interface the system will not open, like a keyboard that Windows holds
// beside the vendor interface: the selection passes over it, in either mode,
// and only a dongle whose every interface is refused ends the run.
TEST(UpdateSequence, AnInterfaceTheSystemRefusesIsPassedOver)
{
    // The start mode decides which search meets the refused interface: the lookup of the
    // application, or that of the bootloader when the dongle starts there.
    for (const auto start : {emu::dongle_mode::application, emu::dongle_mode::bootloader}) {
        SCOPED_TRACE(start == emu::dongle_mode::application ? "from normal operation" : "from the bootloader");
        const auto starting = [start](emu::dongle_config& c) { c.start_mode = start; };
        const update_run decoy = run_update_against("decoy-interface", run_options().with_config(starting));
        const update_run run = run_update_against("refused-interface", run_options().with_config(starting));
        EXPECT_EQ(run.status, 0);
        // Equal transcripts mean that the refused interface left no line of its own, neither a
        // retry nor advice.
        EXPECT_EQ(run.out, decoy.out) << "the same run as past a decoy that opens";
        EXPECT_TRUE(run.outcome.image_intact);
        ASSERT_FALSE(run.received.empty());
        for (const auto& r : run.received)
            EXPECT_EQ(r.interface_index, 1u) << "nothing is written to the refused interface";
    }
}

TEST(UpdateSequence, ADongleWhoseEveryInterfaceIsRefusedEndsWithTheAdvice)
{
    struct {
        const char* why;
        emu::dongle_mode start;
        std::ptrdiff_t retries; // failed attempts of the bootloader search
    } const cases[] = {
        {"in normal operation", emu::dongle_mode::application, 0},
        {"in the bootloader: every attempt of the search", emu::dongle_mode::bootloader, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto starting = [&c](emu::dongle_config& config) { config.start_mode = c.start; };
        const update_run run = run_update_against("all-interfaces-refused", run_options().with_config(starting));
        // One path serves both cases, as the dongle is refused before any switch could make it
        // enumerate anew. The final advice names this interface and appears once, even after 31
        // attempts.
        const std::string node = "emulated:1:0:0";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.back(), permission_advice_line(node));
        EXPECT_EQ(count(run.out, permission_advice_line(node)), 1);
        EXPECT_EQ(count(run.out, permission_retry_line(node)), c.retries);
        EXPECT_EQ(count(run.out, "Cannot find correct device"), 0) << "the refusal says more";
        EXPECT_TRUE(run.received.empty()) << "nothing reached the dongle";
    }
}

// Refused as Windows refuses an interface it holds: with nothing else
// selected the run ends with the interface and the system's reason, not with
// the advice for a Linux node.
TEST(UpdateSequence, AnInterfaceHeldByTheSystemEndsTheRunOnlyWhenNothingElseIsSelected)
{
    const std::string refused_line =
        "The system refuses to open HID interface emulated:1:0:0: Access is denied (error 5)";
    struct {
        const char* why;
        const char* scenario;
        int status;
        std::ptrdiff_t retries; // failed attempts of the bootloader search
    } const cases[] = {
        {"held before the update interface", "decoy-interface", 0, 0},
        {"the only interface, in normal operation", "success", 1, 0},
        {"the only interface, in the bootloader", "already-in-bootloader", 1, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const update_run run = run_update_against(
            c.scenario,
            run_options().refusing([](const hid_interface_info& info) { return info.interface_number == 0; }, true));
        EXPECT_EQ(run.status, c.status);
        // A retry prints the refusal with a suffix and the end prints it without, so each is
        // counted apart from the other.
        EXPECT_EQ(count(run.out, refused_line + ", trying again"), c.retries);
        if (c.status == 0) {
            EXPECT_EQ(run.out.back(), "OTA Success!");
            EXPECT_TRUE(run.outcome.image_intact);
            EXPECT_EQ(count(run.out, refused_line), 0) << "a refusal passed over is not told";
        } else {
            EXPECT_EQ(run.out.back(), refused_line);
            EXPECT_TRUE(run.received.empty()) << "nothing reached the dongle";
        }
    }
}

TEST(UpdateSequence, AnIdentityMismatchStopsBeforeAnythingIsWritten)
{
    struct {
        const char* scenario;
        // Whether the mismatch shows up after the switch. In the first case the run stops before
        // the dongle is told to switch, in the second after it but before the image info.
        bool switched;
    } cases[] = {{"identity-mismatch-app", false}, {"identity-mismatch-boot", true}};
    for (const auto& c : cases) {
        const update_run run = run_update_against(c.scenario);
        EXPECT_EQ(run.status, 1) << c.scenario;
        // size() is unsigned, so with fewer than two lines the index below would wrap to a huge
        // number.
        ASSERT_GE(run.out.size(), 2u);
        EXPECT_EQ(run.out[run.out.size() - 2], "ota file pid/vid != device pid/vid") << c.scenario;
        EXPECT_EQ(run.out.back(), "read_device_info fail") << c.scenario;
        EXPECT_EQ(run.outcome.enter_update_received, c.switched) << c.scenario;
        EXPECT_FALSE(run.outcome.image_info_received) << c.scenario;
    }
}

TEST(UpdateSequence, AnImageThatIsRefusedOrUnansweredIsNotServed)
{
    struct {
        const char* scenario;
        strings tail;
    } cases[] = {
        {"image-refused", {"send image info", "Image error rsp=0x3"}},
        {"no-answer-image-info", concat({{"send image info"}, strings(10, "wait rsp"), {"no rsp"}})},
    };
    for (const auto& c : cases) {
        const update_run run = run_update_against(c.scenario);
        EXPECT_EQ(run.status, 1) << c.scenario;
        ASSERT_GE(run.out.size(), c.tail.size());
        // Compares only the last lines, as many as the tail has. The size check above keeps the
        // start of this range inside the transcript.
        EXPECT_EQ(strings(run.out.end() - static_cast<std::ptrdiff_t>(c.tail.size()), run.out.end()), c.tail)
            << c.scenario;
        EXPECT_EQ(run.outcome.blocks_served, 0u) << c.scenario;
    }
}

TEST(UpdateSequence, AnErrorStatusEndsTheTransferWithStatus1)
{
    const update_run run = run_update_against("error-status");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.back(), "OTA Error=0x5");
    // The first two blocks are each asked for once before the error arrives: the host does not
    // repeat a request line or start over.
    EXPECT_EQ(count(run.out, "Rx data req offset=0x0"), 1);
    EXPECT_EQ(count(run.out, "Rx data req offset=0x100"), 1);
}

// Orders and interfering frames the host must cope with: each ends in a
// complete, intact image.
TEST(UpdateSequence, TheBootloaderDrivesTheTransferHoweverItLikes)
{
    for (const char* scenario : {"reverse-order", "random-order", "repeats", "stray-0x81", "malformed-frames",
                                 "request-past-end", "two-update-interfaces", "checksum-error-before-identity"}) {
        const update_run run = run_update_against(scenario);
        EXPECT_EQ(run.status, 0) << scenario;
        EXPECT_EQ(run.out.back(), "OTA Success!") << scenario;
        EXPECT_TRUE(run.outcome.image_intact) << scenario;
        // A wait that runs to its end costs many polls, so this catches a run that succeeds only
        // after losing an answer.
        EXPECT_LT(run.polls, 1000) << scenario << ": a wait timed out on the way";
    }
}

TEST(UpdateSequence, RequestsAreServedInTheOrderAsked)
{
    const auto image = emu::make_demo_image();
    const update_run run = run_update_against("reverse-order", run_options().with_image(image));
    // An image of three blocks must print 0x200, 0x100, 0x0: the host answers what is asked and
    // does not keep an offset of its own.
    strings reversed = sequential_requests(image.size());
    std::reverse(reversed.begin(), reversed.end());
    strings served;
    std::copy_if(run.out.begin(), run.out.end(), std::back_inserter(served),
                 [](const std::string& l) { return l.starts_with("Rx data req"); });
    EXPECT_EQ(served, reversed);
}

TEST(UpdateSequence, ChecksumErrorsArePrintedAndDoNotEndTheIdentityWait)
{
    const update_run run = run_update_against("checksum-error-before-identity");
    ASSERT_EQ(run.status, 0);
    const auto bad = std::find(run.out.begin(), run.out.end(), "rx checksum error");
    ASSERT_NE(bad, run.out.end());
    // The error stands between the query and its answer, so the wait went on after it without a
    // second query. There is a line on either side: the run prints its search first and, having
    // succeeded, more after this.
    EXPECT_EQ(*(bad - 1), "read device info");
    EXPECT_EQ(*(bad + 1), "device pid=0x2f3 vid=0x145f");
}

TEST(UpdateSequence, ADisappearingBootloaderEndsTheRunWithStatus1)
{
    const update_run run = run_update_against("disconnect-mid-transfer", run_options().with_budget(5000));
    EXPECT_EQ(run.status, 1);
    // Only success is ruled out. Where the transfer is when the dongle goes decides which line
    // comes last.
    EXPECT_NE(run.out.back(), "OTA Success!");
    EXPECT_FALSE(run.outcome.image_intact);
}

// A dongle that answers at once: every answer, and every next request, may
// arrive before the host starts waiting for it. None may be lost. The test's
// polls wait until the dongle's answers are delivered, so a "wait rsp" here
// is a lost answer, never a slow machine.
TEST(UpdateSequence, AnInstantDongleOverALargeImageNeverTimesOut)
{
    // 1000 full blocks and one of 100 bytes, so 1001 blocks have to be served.
    const auto image = emu::make_demo_image(1000 * 256 + 100);
    // A lost answer depends on how the two sides happen to be timed, so one good run proves
    // little. The first bad round ends the test and its number is in the message.
    for (int round = 0; round < 10; ++round) {
        const update_run run = run_update_against("success", run_options().with_image(image).with_budget(20000));
        ASSERT_EQ(run.status, 0) << "round " << round << ": " << (run.out.empty() ? "" : run.out.back());
        ASSERT_TRUE(run.outcome.image_intact);
        ASSERT_EQ(run.outcome.blocks_served, 1001u);
        ASSERT_EQ(count(run.out, "wait rsp"), 0) << "round " << round;
    }
}

} // namespace
} // namespace zt461k
