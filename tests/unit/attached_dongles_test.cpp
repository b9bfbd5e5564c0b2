// --list and --wait: what the tool sees attached, against the emulated dongle.
#include "dongle_places.h"
#include "ota_constants.h"
#include "support/fake_hid_port.h"
#include "support/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace zt461k {
namespace {

using strings = std::vector<std::string>;
using testing::run_options;
using testing::run_update_against;

// The rows show how the exit status is chosen: it is 0 as soon as an interface is attached in
// either mode, even when an update could select none of them, as in "all-interfaces-refused", and
// 1 when both modes have nothing. The output is compared whole, so a changed word, order or double
// space in the listing fails here.
TEST(ListOption, ShowsEachInterfaceAndTheOneAnUpdateSelects)
{
    struct list_case {
        const char* scenario;
        int status;
        strings lines;
    };
    // The rows differ in what an update does with the first interface. One with a single output
    // report or one refused by the system is passed over and the next is selected, while of two
    // usable ones the first wins. The last two rows cover the dongle already in its bootloader and
    // no dongle at all, where both headings end in "none attached".
    const list_case cases[] = {
        {"decoy-interface",
         0,
         {"application mode (VID 0x145f, PID 0x2f3):",
          "  emulated:1:0:0  interface 0  at emu-1  output reports 0x1  (not used: 1 output report, an update needs "
          "exactly 2)",
          "  emulated:1:0:1  interface 1  at emu-1  output reports 0x1 0x4f  <- an update selects this interface",
          "bootloader mode (VID 0x3206, PID 0x1): none attached"}},
        {"two-update-interfaces",
         0,
         {"application mode (VID 0x145f, PID 0x2f3):",
          "  emulated:1:0:0  interface 0  at emu-1  output reports 0x1 0x4f  <- an update selects this interface",
          "  emulated:1:0:1  interface 1  at emu-1  output reports 0x1 0x4f  (not used: an update takes the first such "
          "interface)",
          "bootloader mode (VID 0x3206, PID 0x1): none attached"}},
        {"refused-interface",
         0,
         {"application mode (VID 0x145f, PID 0x2f3):",
          "  emulated:1:0:0  interface 0  at emu-1  refused by the system: Permission denied  (not used: an update "
          "passes over it)",
          "  emulated:1:0:1  interface 1  at emu-1  output reports 0x1 0x4f  <- an update selects this interface",
          "bootloader mode (VID 0x3206, PID 0x1): none attached"}},
        {"all-interfaces-refused",
         0,
         {"application mode (VID 0x145f, PID 0x2f3):",
          "  emulated:1:0:0  interface 0  at emu-1  refused by the system: Permission denied  (not used: an update "
          "passes over it)",
          "  an update selects none of them: it ends at the refusal of emulated:1:0:0",
          "bootloader mode (VID 0x3206, PID 0x1): none attached"}},
        {"already-in-bootloader",
         0,
         {"application mode (VID 0x145f, PID 0x2f3): none attached", "bootloader mode (VID 0x3206, PID 0x1):",
          "  emulated:1:0:0  interface 0  at emu-1  output reports 0x1 0x4f  <- an update selects this interface"}},
        {"attaches-late",
         1,
         {"application mode (VID 0x145f, PID 0x2f3): none attached",
          "bootloader mode (VID 0x3206, PID 0x1): none attached"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto run = run_update_against(c.scenario, run_options().with_args({"--list"}));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.lines);
        EXPECT_TRUE(run.received.empty()) << "listing only looks: nothing is written to the dongle";
    }
}

TEST(ListOption, TheIdsOfTheCommandLineAreListed)
{
    // The -p value replaces the application PID in the search, so the attached dongle with PID
    // 0x2f3 no longer matches and the status is 1.
    const auto other = run_update_against("success", run_options().with_args({"--list", "-p", "0x7ff1"}));
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.out.front(), "application mode (VID 0x145f, PID 0x7ff1): none attached");

    // An ID that cannot be read ends the run before any listing, so the complaint is the only
    // line.
    const auto invalid = run_update_against("success", run_options().with_args({"--list", "-v", "zz"}));
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.out, strings{"Invalid USB VID, not a hexadecimal number: zz"});
}

// Interfaces the emulated dongle does not have: one that cannot be opened,
// and a mode where no interface has two output reports.
class refusing_port final : public testing::fake_hid_port {
public:
    // Throws a plain hid_error for one interface and leaves the others to fake_hid_port. This is
    // neither the system's permission refusal nor the "gone" failure, both of which an update
    // passes over: here the selection stops.
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        // The fake's paths are positions in its interfaces list, as the listings below show, so
        // "0" is the first entry.
        if (info.path == "0")
            throw hid_error("open failed: permission denied");
        return fake_hid_port::open(info);
    }
};

// The two modes are judged apart. In application mode the vanished first entry is skipped and the
// second is selected; in bootloader mode the vanished entry is the only one, so nothing is
// selected and a closing line gives the reason. The status is still 0, as interfaces were found.
TEST(ListOption, AnInterfaceGoneAsItIsOpenedIsPassedOverAsAnUpdatePassesOverIt)
{
    using enum testing::fake_hid_port::open_failure;
    testing::fake_hid_port port;
    // The last member says how opening fails. The second entry leaves it out and opens normally,
    // which is what makes it the one selected.
    port.interfaces = {{0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}, gone},
                       {0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}},
                       {0x3206, 0x0001, {1, 0x4F}, {1, 0x4F}, gone}};
    transcript_writer out;
    transcript_writer err;
    testing::test_sleeper sleep(0);
    const std::vector<std::string_view> args = {"--list"};
    EXPECT_EQ(run_tool("zt461k-ota", args, tool_context{port, out, err, sleep}), 0);
    // The parentheses around strings{...} are needed: the preprocessor does not treat braces as
    // grouping, so the commas in the list would otherwise split it into extra macro arguments.
    EXPECT_EQ(
        out.lines(),
        (strings{"application mode (VID 0x145f, PID 0x2f3):",
                 "  0  interface 0  location unknown  gone as it was opened  (not used: an update passes over it)",
                 "  1  interface 1  location unknown  output reports 0x1 0x4f  <- an update selects this interface",
                 "bootloader mode (VID 0x3206, PID 0x1):",
                 "  2  interface 2  location unknown  gone as it was opened  (not used: an update passes over it)",
                 "  an update selects none of them: an interface was gone as it was opened; the dongle may be "
                 "restarting"}));
}

// Both modes end without a selection, for different reasons. In application mode the failure on
// interface 0 stops the search, so interface 1 is not used although its two output reports would
// suit. In bootloader mode both interfaces open but have the wrong number of reports.
TEST(ListOption, SaysWhyAnUpdateWouldSelectNoInterface)
{
    refusing_port port;
    // The last two entries lie on either side of the rule of exactly two output reports: none at
    // all, and three. The third report shows that having 0x1 and 0x4f among the reports is not
    // enough.
    port.interfaces = {{0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}},
                       {0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}},
                       {0x3206, 0x0001, {}, {}},
                       {0x3206, 0x0001, {1, 0x4F, 2}, {1, 0x4F, 2}}};
    transcript_writer out;
    transcript_writer err;
    testing::test_sleeper sleep(0);
    const std::vector<std::string_view> args = {"--list"};
    EXPECT_EQ(run_tool("zt461k-ota", args, tool_context{port, out, err, sleep}), 0);
    EXPECT_EQ(out.lines(),
              (strings{"application mode (VID 0x145f, PID 0x2f3):",
                       "  0  interface 0  location unknown  cannot be opened: open failed: permission denied",
                       "  1  interface 1  location unknown  output reports 0x1 0x4f  (not used: an update stops at the "
                       "one before)",
                       "bootloader mode (VID 0x3206, PID 0x1):",
                       "  2  interface 2  location unknown  output reports none  (not used: 0 output reports, an "
                       "update needs exactly 2)",
                       "  3  interface 3  location unknown  output reports 0x1 0x4f 0x2  (not used: 3 output reports, "
                       "an update needs "
                       "exactly 2)",
                       "  an update selects none of them: no interface declares exactly 2 output reports"}));
    EXPECT_TRUE(port.writes.empty());
}

// Has to equal the pause the tool makes between two looks for a dongle, as attach_polls finds
// those pauses by their length alone.
constexpr std::chrono::milliseconds attach_poll{200};

// Counts the pauses between looks among the run's recorded sleeps. The match is exact, so sleeps
// of another length are left out, and a pause for something else that also lasted 200 ms would be
// counted.
std::size_t attach_polls(const testing::update_run& run)
{
    return static_cast<std::size_t>(std::count(run.long_sleeps.begin(), run.long_sleeps.end(), attach_poll));
}

// Holds the default IDs of both modes and is compared as a whole line, so it fits only runs that
// leave the IDs unchanged.
const std::string waiting_line =
    "Waiting for a dongle (VID 0x145f, PID 0x2f3, or in its bootloader VID 0x3206, PID 0x1); Ctrl-C to stop";

// The expected six pauses follow from the looks. Ten empty enumerations at two per look make five
// looks, each followed by a pause. The sixth look sees the dongle, and one more pause comes before
// the look that finds it the same again: 5 + 1 = 6.
TEST(WaitOption, WaitsForADongleThatIsPluggedInLateThenUpdatesIt)
{
    const auto run = run_update_against("attaches-late", run_options().with_args({"--wait"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.outcome.image_intact);
    ASSERT_GE(run.out.size(), 5u);
    EXPECT_EQ(run.out[3], waiting_line) << "after the image's lines, before the search";
    EXPECT_EQ(run.out[4], "63") << "the dongle is found at the first look after the wait";
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), waiting_line), 1);
    // Ten enumerations find nothing (each look is under both modes' IDs),
    // and one more look finds the dongle whole.
    EXPECT_EQ(attach_polls(run), 6u);

    // The same late dongle serves as the control: without --wait the run ends with status 1 and
    // does not print the waiting line.
    const auto without = run_update_against("attaches-late");
    EXPECT_EQ(without.status, 1) << "without --wait the late dongle is missed";
    EXPECT_EQ(std::count(without.out.begin(), without.out.end(), waiting_line), 0);
}

TEST(WaitOption, ADongleInEitherModeEndsTheWaitOnceSeenTheSameTwice)
{
    // The second scenario shows that the wait also looks under the bootloader's IDs. With the
    // application IDs alone it would not see that dongle.
    for (const char* scenario : {"success", "already-in-bootloader"}) {
        SCOPED_TRACE(scenario);
        const auto run = run_update_against(scenario, run_options().with_args({"--wait"}));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(attach_polls(run), 1u) << "one look, then one more that finds it whole";
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), waiting_line), 1);
    }
}

// A dongle whose update interface is listed only some time after its decoy:
// a lone --wait follows the rule of --all --wait. It takes the dongle once it
// looks whole, and tries it again, while it is there, when that failed before
// anything was written to it.
TEST(WaitOption, ADongleWhoseUpdateInterfaceComesLateIsUpdated)
{
    using std::chrono::milliseconds;
    // Only the start of the line is matched, because the attempt number follows it.
    const std::string again = "Trying again, as nothing was written to the dongle: attempt ";
    struct late_case {
        const char* why;
        milliseconds late;
        int status;
        std::ptrdiff_t tries_again;
    };
    // With looks 200 ms apart, a delay of 150 ms shows the decoy at 0 ms and both interfaces at
    // 200 ms. The two looks differ, so the wait goes on until the pair is seen twice, and the
    // first try succeeds. At 400 ms the looks at 0 and 200 ms both show the decoy alone, so the
    // run takes the dongle too early, fails and needs one more try. The last delay, 1000 s,
    // outlasts the run: three tries, two of them announced as repeats.
    const late_case cases[] = {
        {"0.15 s: whole before the run takes it", milliseconds(150), 0, 0},
        {"0.4 s: the first try finds only the decoy", milliseconds(400), 0, 1},
        {"never", milliseconds(1000000), 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Declared inside the loop so that each case measures its delay afresh, from the first
        // listing that shows the dongle.
        std::optional<std::chrono::microseconds> first_seen;
        const auto run = run_update_against(
            "decoy-interface",
            run_options()
                .with_args({"--wait"})
                .with_listing([&](std::vector<hid_interface_info>& found, std::chrono::microseconds elapsed) {
                    // The empty check has to come first, as front() on an empty vector is
                    // undefined. Bootloader listings are left whole and do not start the clock, so
                    // only the application mode's second interface is late.
                    if (found.empty() || found.front().vendor_id == APP_OTA_BOOT_VID)
                        return;
                    if (!first_seen)
                        first_seen = elapsed;
                    // Keeps the first entry, which in this scenario is the interface with a single
                    // output report, and drops the one an update needs. At exactly the delay the
                    // listing is whole again.
                    if (elapsed - *first_seen < c.late)
                        found.resize(1); // the decoy alone
                }));
        EXPECT_EQ(run.status, c.status);
        const auto tries = std::count_if(run.out.begin(), run.out.end(),
                                         [&](const std::string& line) { return line.starts_with(again); });
        EXPECT_EQ(tries, c.tries_again);
        if (c.status == 0) {
            EXPECT_TRUE(run.outcome.image_intact);
            EXPECT_EQ(run.out.back(), "OTA Success!");
        } else {
            // After the last try the run ends with the ordinary not-found line for the place where
            // the dongle was seen. That nothing was received is also what permitted the repeats.
            EXPECT_EQ(run.out.back(), not_found_line(usb_ids{0x145f, 0x2f3}, "emu-1")) << "three tries in all";
            EXPECT_TRUE(run.received.empty());
        }
        // The repeats do not print the waiting line again, so it appears once even in the case
        // with three tries.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), waiting_line), 1);
    }
}

// Trying again needs two things: the run waited, and nothing was written to the dongle. The loop
// has --wait but failures that are final. The run after it fails at the decoy, a failure that
// --wait would repeat, but has no --wait.
TEST(WaitOption, OnlyAnUpdateThatWroteNothingIsTriedAgain)
{
    for (const char* scenario : {"identity-mismatch-app", "error-status"}) {
        SCOPED_TRACE(scenario);
        const auto run = run_update_against(scenario, run_options().with_args({"--wait"}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(std::count_if(run.out.begin(), run.out.end(),
                                [](const std::string& line) { return line.starts_with("Trying again"); }),
                  0);
    }
    const auto without = run_update_against(
        "decoy-interface", run_options().with_listing([](std::vector<hid_interface_info>& found, auto) {
            // Hides the update interface for the whole run in application mode, so the search
            // cannot succeed at whatever moment it looks.
            if (!found.empty() && found.front().vendor_id != APP_OTA_BOOT_VID)
                found.resize(1);
        }));
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(std::count_if(without.out.begin(), without.out.end(),
                            [](const std::string& line) { return line.starts_with("Trying again"); }),
              0)
        << "a run that did not wait does not try again";
}

// The late dongle is chosen on purpose: if the wait began before the IDs were checked, its empty
// looks would leave pauses to count. Zero pauses show that the check comes first.
TEST(WaitOption, AnIdThatIsNotHexadecimalIsNotWaitedFor)
{
    const auto run = run_update_against("attaches-late", run_options().with_args({"--wait", "-p", "zz"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.back(), "Invalid USB PID, not a hexadecimal number: zz");
    EXPECT_EQ(attach_polls(run), 0u);
}

} // namespace
} // namespace zt461k
