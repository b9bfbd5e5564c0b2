// Several dongles at several locations, in process: only the one named is
// written to, two are never confused, and --all updates each side by side.
#include "demo_image.h"
#include "dongle_model.h"
#include "dongle_places.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "ota_constants.h"
#include "scenarios.h"
#include "sleeper.h"
#include "support/emulated_tray.h"
#include "support/scripted_port.h"
#include "support/test_locks.h"
#include "support/unique_name.h"
#include "support/update_run.h"
#include "tool_main.h"
#include "transfer_interrupt.h"
#include "update_lock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace zt461k {
namespace {

using testing::short_pauses;
using testing::stop_flag;

using testing::tray_plan;
using tray_fixture = testing::emulated_tray;

// Runs the whole tool in process against emulated dongles at named locations, then checks its exit
// status, its transcript and the reports each dongle received. `emulated_tray` builds one dongle
// per entry of its plan and owns the port, the outputs and the stop flag; `at` counts dongles in
// plan order. Tests that act during a run start the tool on a thread of their own, wait for a
// dongle's outcome or for a number of enumerations, raise the stop where the run would not end by
// itself, and join before reading the result.
std::vector<std::string> lone_update_lines()
{
    // The image is five blocks of 256 bytes and 10 bytes more, so it is served in 6 blocks.
    const auto run =
        testing::run_update_against("success", testing::run_options().with_image(emu::make_demo_image(5 * 256 + 10)));
    EXPECT_EQ(run.status, 0);
    return run.out;
}

TEST(TrayRun, PortUpdatesOnlyTheDongleThereAndNeverABootloaderElsewhere)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}, {"hub-2", "success"}, {"hub-3", "already-in-bootloader"}});
    EXPECT_EQ(tray.run({"--port", "hub-2"}), 0);
    EXPECT_TRUE(tray.at(1).outcome().image_intact);
    // An empty list means that not one report reached this dongle, which is stricter than finding
    // its image unchanged.
    EXPECT_TRUE(tray.at(0).received().empty()) << "the other dongle in normal operation";
    EXPECT_TRUE(tray.at(2).received().empty()) << "the bootloader waiting elsewhere";
    // The lines of the update are a lone dongle's, with its paths.
    auto lines = tray.out.lines();
    auto lone = lone_update_lines();
    // The number of lines is compared and not their text, since the device paths in them can
    // differ. The last line also shows that a run for one port puts no location in front of its
    // lines.
    ASSERT_EQ(lines.size(), lone.size());
    EXPECT_EQ(lines.back(), "OTA Success!");
}

TEST(TrayRun, TwoDonglesWithoutPortAreNeitherTaken)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}, {"hub-2", "already-in-bootloader"}});
    EXPECT_EQ(tray.run({}), 1);
    // The refusal is the whole output, and it names both locations; a dongle waiting in its
    // bootloader counts like one in normal operation.
    EXPECT_EQ(tray.out.lines(), std::vector<std::string>{several_dongles_line({"hub-1", "hub-2"})});
    EXPECT_TRUE(tray.at(0).received().empty());
    EXPECT_TRUE(tray.at(1).received().empty());
}

// Where the system does not say where dongles are plugged in, a lone run
// takes one dongle only when no other is attached: it could not tell the
// other's bootloader from its own.
TEST(TrayRun, SeveralDonglesWithoutLocationsAreNeitherTaken)
{
    // Clears the location in every enumeration the tool sees, while the dongles themselves keep
    // their places in the fixture.
    const auto without_locations = [](std::vector<hid_interface_info>& found, std::size_t) {
        for (auto& info : found)
            info.location.clear();
    };
    struct unplaced_case {
        const char* why;
        tray_plan plan;
        bool refused;
    };
    // The refused cases have two dongles, the accepted ones a single dongle with some peculiarity
    // in its interfaces. Counting interfaces in place of dongles would wrongly refuse such a
    // dongle.
    const std::vector<unplaced_case> cases = {
        {"two in normal operation", {{"hub-1", "success"}, {"hub-2", "success"}}, true},
        {"one beside another's bootloader", {{"hub-1", "success"}, {"hub-2", "already-in-bootloader"}}, true},
        {"two bootloaders", {{"hub-1", "already-in-bootloader"}, {"hub-2", "already-in-bootloader"}}, true},
        {"one with a decoy interface", {{"hub-1", "decoy-interface"}}, false},
        {"one with two update interfaces", {{"hub-1", "two-update-interfaces"}}, false},
        {"one, its decoy refused", {{"hub-1", "refused-interface"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        tray_fixture tray(c.plan, without_locations);
        const int status = tray.run({});
        if (c.refused) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(tray.out.lines(), std::vector<std::string>{several_unplaced_line()});
            // Writes are counted over the whole port, so one check covers both dongles.
            EXPECT_EQ(tray.view.writes, 0u) << "nothing was written to any of them";
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(tray.at(0).outcome().image_intact);
        }
    }
}

TEST(TrayRun, PortAndAllTogetherAreAUsageError)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}, {"hub-2", "success"}});
    // A usage error ends with status 2, apart from the 1 of a failed run, and is written to the
    // error output while the normal output stays empty.
    EXPECT_EQ(tray.run({"--all", "--port", "hub-1"}), 2);
    EXPECT_TRUE(tray.out.lines().empty());
    ASSERT_FALSE(tray.err.lines().empty());
    EXPECT_EQ(tray.err.lines().back(), "zt461k-ota: error: argument --port: not allowed with argument --all");
    EXPECT_TRUE(tray.at(0).received().empty());
    EXPECT_TRUE(tray.at(1).received().empty());
}

TEST(TrayRun, AllUpdatesEveryDongleAndOneFailureStopsNoOther)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"},
                                {"hub-2", "error-status"},
                                {"hub-3", "disconnect-mid-transfer"},
                                {"hub-4", "already-in-bootloader"},
                                {"hub-5", "falls-silent"}});
    // A name of its own keeps test runs side by side from sharing one report.
    const auto report = std::filesystem::temp_directory_path() / testing::unique_name("zt461k-tray-report");
    std::filesystem::remove(report);
    // A vanished dongle is noticed after a wait for an answer (1000 polls),
    // which the time limit must outlast: the limit counts the polls, not the
    // time a loaded machine (or Wine) makes of them.
    tray.make_sleeper = [&tray] { return std::make_unique<testing::step_clock_pauses>(tray.port); };
    EXPECT_EQ(tray.run({"--all", "--timeout", "3", "--report", report.string()}), 1);
    EXPECT_TRUE(tray.at(0).outcome().image_intact);
    EXPECT_TRUE(tray.at(3).outcome().image_intact);
    // The status 5 the dongle reports is the 0x5 in its last line below.
    EXPECT_EQ(tray.at(1).outcome().final_status, 5);

    const auto lines = tray.out.lines();
    EXPECT_EQ(lines.back(), "2 updated, 3 failed");
    // Counts exact matches, so a result printed twice fails just as a missing one does.
    const auto has = [&lines](const std::string& l) { return std::count(lines.begin(), lines.end(), l); };
    EXPECT_EQ(has("[hub-1] OTA Success!"), 1);
    EXPECT_EQ(has("[hub-2] OTA Error=0x5"), 1);
    EXPECT_EQ(has("[hub-3] Device disconnected"), 1);
    EXPECT_EQ(has("[hub-4] OTA Success!"), 1);
    EXPECT_EQ(has("[hub-5] Timed out: the update did not finish within 3 s"), 1);
    // Each line must say which dongle it belongs to, except for those about the run as a whole:
    // the image's load line, the line starting with "Pid=" and the final count.
    for (const auto& l : lines)
        EXPECT_TRUE(l.starts_with("[hub-") || l.starts_with("hub-") || l == "Open ota file success" ||
                    l.starts_with("Pid=") || l == "2 updated, 3 failed")
            << l;
    // The five lines before the final count, one for each dongle. A successful one reports 6
    // blocks, the sixth holding the last 10 of the 1290 bytes.
    const std::vector<std::string> summary(lines.end() - 6, lines.end() - 1);
    EXPECT_TRUE(summary[0].starts_with("hub-1: OTA Success! (6 blocks, ")) << summary[0];
    EXPECT_TRUE(summary[1].starts_with("hub-2: OTA Error=0x5 (2 blocks, ")) << summary[1];
    EXPECT_TRUE(summary[2].starts_with("hub-3: Device disconnected (2 blocks, ")) << summary[2];
    // The bootloader at hub-4 comes last: application mode is listed first.
    EXPECT_TRUE(summary[3].starts_with("hub-5: Timed out: the update did not finish within 3 s (2 blocks, "))
        << summary[3];
    EXPECT_TRUE(summary[4].starts_with("hub-4: OTA Success! (6 blocks, ")) << summary[4];

    // The report holds one JSON object per line, so each line is parsed by itself.
    std::vector<nlohmann::json> records;
    {
        std::ifstream in(report);
        for (std::string l; std::getline(in, l);)
            records.push_back(nlohmann::json::parse(l));
    }
    ASSERT_EQ(records.size(), 5u);
    // Each record is looked up by its location, so their order in the file does not matter.
    for (const auto& r : records) {
        const std::string location = r.at("location");
        const bool ok = location == "hub-1" || location == "hub-4";
        EXPECT_EQ(r.at("exit_status"), ok ? 0 : 1) << location;
        EXPECT_EQ(r.at("image"), tray.path_text);
        EXPECT_EQ(r.at("size"), 5 * 256 + 10);
        EXPECT_TRUE(r.at("version").is_string());
        const std::map<std::string, std::string> last_lines = {
            {"hub-1", "OTA Success!"},
            {"hub-2", "OTA Error=0x5"},
            {"hub-3", "Device disconnected"},
            {"hub-4", "OTA Success!"},
            {"hub-5", "Timed out: the update did not finish within 3 s"}};
        EXPECT_EQ(r.at("last_line"), last_lines.at(location));
        // The three failing dongles were each served two blocks before their transfer ended.
        EXPECT_EQ(r.at("blocks_served"), ok ? 6 : 2);
        EXPECT_GE(r.at("seconds").get<double>(), 0.0);
        // The trailing Z marks the time as UTC. The two times are then compared as text, which
        // orders them correctly as long as both have the same fixed-width form.
        EXPECT_TRUE(r.at("start").get<std::string>().ends_with("Z"));
        EXPECT_GE(r.at("end").get<std::string>(), r.at("start").get<std::string>());
    }
    std::filesystem::remove(report);
}

TEST(TrayRun, AllWithNothingAttachedEndsAtOnce)
{
    tray_fixture tray(tray_plan{});
    // Without --wait, an empty tray is a failure and not something to wait out.
    EXPECT_EQ(tray.run({"--all"}), 1);
    // The two numbers are the VID and PID that --list prints for application mode.
    EXPECT_EQ(tray.out.lines().back(), no_dongle_line({0x145f, 0x2f3}));
}

TEST(TrayRun, TheTimeLimitEndsAnUpdateThatHasNotFinished)
{
    tray_fixture tray(tray_plan{{"hub-1", "falls-silent"}});
    EXPECT_EQ(tray.run({"--timeout", "0.3"}), 1);
    // A fraction of a second is accepted as the limit and appears in the line as it was given.
    // With one dongle and no --all, the line has no location in front.
    EXPECT_EQ(tray.out.lines().back(), "Timed out: the update did not finish within 0.3 s");
}

TEST(TrayRun, WaitWithAnImageThatDidNotLoadEndsAfterItsLoadLine)
{
    tray_fixture tray(tray_plan{});
    tray.path_text = "/nonexistent/ota.bin";
    // No dongle is attached, so a tool that began to wait in spite of the failed load would not
    // come back from this call.
    EXPECT_EQ(tray.run({"--wait"}), 1);
    const auto lines = tray.out.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("Open ota file fail")) << lines.back();
    // The same must hold for a tray that waits; here just the status is checked.
    EXPECT_EQ(tray.run({"--all", "--wait"}), 1);
}

TEST(TrayRun, ASecondToolOnAPortBeingUpdatedIsRefusedAndOtherPortsAreFree)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}});
    const testing::test_locks locks;
    // The test holds the location's lock itself, as a second tool would.
    update_lock held(locks.at("hub-1"));
    // Without the lock really held, a refusal further down would prove nothing.
    ASSERT_EQ(held.result(), update_lock::state::held);

    tool_context context = tray.context();
    context.locks = locks.names;
    const std::vector<std::string_view> args = {"-f", tray.path_text, "--port", "hub-1"};
    EXPECT_EQ(run_tool("zt461k-ota", args, context), 1);
    // The busy line is all the tool prints, so it gave up before any line of an update.
    EXPECT_EQ(tray.out.lines(), std::vector<std::string>{busy_line("zt461k-ota", "hub-1")});
    EXPECT_TRUE(tray.at(0).received().empty());

    // Held while the tool runs for hub-2. That run can succeed only if it too asks for the
    // machine's lock in shared mode, because an exclusive request would be turned away.
    update_lock machine(locks.machine(), update_lock::mode::shared);
    ASSERT_EQ(machine.result(), update_lock::state::held) << "a run with a location holds the machine's lock shared";
    // Plugged in after the first run, while the lock on hub-1 is still held.
    emu::dongle_model other(emu::scenario("success", tray.image));
    tray.port.plug(other, "hub-2");
    const std::vector<std::string_view> other_args = {"-f", tray.path_text, "--port", "hub-2"};
    EXPECT_EQ(run_tool("zt461k-ota", other_args, context), 0) << "another port runs beside it";
}

TEST(TrayRun, ListShowsEachDongleAtItsLocationAndTheInterfaceAnUpdateTakesThere)
{
    tray_fixture tray(
        tray_plan{{"hub-1", "decoy-interface"}, {"hub-2", "success"}, {"hub-3", "already-in-bootloader"}});
    // In the expected paths the first number follows the order of the plan and the last one is the
    // interface. The decoy at hub-1 has a single output report, so it is listed with the reason it
    // is passed over, and the interface beside it is marked instead.
    EXPECT_EQ(tray.run({"--list"}), 0);
    EXPECT_EQ(tray.out.lines(),
              (std::vector<std::string>{
                  "application mode (VID 0x145f, PID 0x2f3):",
                  "  emulated:1:0:0  interface 0  at hub-1  output reports 0x1  (not used: 1 output report, an "
                  "update needs exactly 2)",
                  "  emulated:1:0:1  interface 1  at hub-1  output reports 0x1 0x4f  <- an update selects this "
                  "interface",
                  "  emulated:2:0:0  interface 0  at hub-2  output reports 0x1 0x4f  <- an update selects this "
                  "interface",
                  "bootloader mode (VID 0x3206, PID 0x1):",
                  "  emulated:3:0:0  interface 0  at hub-3  output reports 0x1 0x4f  <- an update selects this "
                  "interface"}));
}

// Waits up to 20 s for the dongle to end its transfer.
bool finishes(const emu::dongle_model& dongle)
{
    // The model is asked once a millisecond, since it is the tool on another thread that drives
    // the transfer.
    for (int i = 0; i < 20000 && !dongle.outcome().final_status; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked once more, because the loop also ends when its time runs out.
    return dongle.outcome().final_status.has_value();
}

TEST(TrayRun, AllAndWaitUpdatesEachDongleOncePerPlugInUntilStopped)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}});
    stop_flag stop;
    tool_context context = tray.context();
    context.interrupt = &stop;
    const std::vector<std::string_view> args = {"-f", tray.path_text, "--all", "--wait"};
    // Starts at a value the tool does not return in these tests, so a status that was not written
    // cannot pass for success.
    int status = -1;
    std::thread tool([&] { status = run_tool("zt461k-ota", args, context); });

    ASSERT_TRUE(finishes(tray.at(0)));
    // A dongle that arrives while the tool is already waiting, at a location that was empty so
    // far.
    emu::dongle_model second(emu::scenario("success", tray.image));
    tray.port.plug(second, "hub-2");
    ASSERT_TRUE(finishes(second));
    // hub-1's dongle stays plugged in all along: it is not updated again.
    // Taken out and replaced by a new one, that one is, once the tray has
    // seen the location empty for long enough (15 polls of two enumerations
    // each): twice that many polls, however long the machine takes for them.
    const std::size_t unplugged_at = tray.view.calls;
    tray.port.unplug("hub-1");
    // 60 enumerations are 30 polls, twice the 15 that make a departure. The bound of 20000 rounds
    // keeps a stuck tool from hanging the loop.
    for (int i = 0; i < 20000 && tray.view.calls < unplugged_at + 2 * 30; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    emu::dongle_model third(emu::scenario("success", tray.image));
    tray.port.plug(third, "hub-1");
    ASSERT_TRUE(finishes(third));
    // The dongle can end its transfer a little before the tool has recorded it. The pause covers
    // that, and also gives an unwanted second update time to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.stop = true;
    // Joined before `status` and the lines are read, since the tool's thread writes both.
    tool.join();

    EXPECT_EQ(status, 0);
    for (const emu::dongle_model* d : {&tray.at(0), &second, &third}) {
        EXPECT_TRUE(d->outcome().image_intact);
        const auto received = d->received();
        // An announcement is a report received in bootloader mode whose byte 3 is the image-info
        // command. A second update of the same plug-in would add another.
        EXPECT_EQ(std::count_if(received.begin(), received.end(),
                                [](const emu::received_report& r) {
                                    return r.mode == emu::dongle_mode::bootloader &&
                                           r.data[3] == APP_OTA_CMD_OTA_IMAGE_INFO;
                                }),
                  1)
            << "the image is announced once per plug-in";
    }
    const auto lines = tray.out.lines();
    // Three summary lines and the final count; the indexes below reach back that far from the end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "3 updated, 0 failed");
    // The two dongles at hub-1 keep separate lines with hub-2 between them: the summary has one
    // line per plug-in, in the order in which they came, and not one per location.
    EXPECT_TRUE(lines[lines.size() - 4].starts_with("hub-1: OTA Success! (6 blocks, ")) << lines[lines.size() - 4];
    EXPECT_TRUE(lines[lines.size() - 3].starts_with("hub-2: OTA Success! (6 blocks, ")) << lines[lines.size() - 3];
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("hub-1: OTA Success! (6 blocks, ")) << lines[lines.size() - 2];
    // The tray does the waiting: each dongle's update begins with its dongle there.
    for (const auto& l : lines)
        EXPECT_EQ(l.find("] Waiting for a dongle"), std::string::npos) << l;
}

} // namespace
} // namespace zt461k

namespace zt461k {
namespace {

// Keeps the latest status line; the tray draws it from every dongle's thread.
class recorded_status final : public status_display {
public:
    // The mutex is needed because the test reads the line while the tool is still drawing it.
    void show_status(std::string_view text) override
    {
        const std::lock_guard lock(mutex_);
        latest_.assign(text);
    }
    // Wide enough that the parts of both dongles fit and none drops out by being cut.
    int columns() const override { return 200; }
    // Returns a copy made under the lock; a reference would let the caller read the text while it
    // is being replaced.
    std::string latest() const
    {
        const std::lock_guard lock(mutex_);
        return latest_;
    }

private:
    mutable std::mutex mutex_;
    std::string latest_;
};

TEST(TrayRun, EveryDongleOfATrayTakesItsOwnLockAndTheMachineLockOnlyShared)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}, {"hub-2", "success"}, {"hub-3", "already-in-bootloader"}});
    const testing::test_locks locks;
    // An update that took the machine's lock exclusively would shut out the other two, so three
    // successes show that it is shared.
    EXPECT_EQ(tray.run({"--all"}, locks.names), 0);
    EXPECT_EQ(tray.out.lines().back(), "3 updated, 0 failed");
    update_lock exclusive(locks.machine());
    EXPECT_EQ(exclusive.result(), update_lock::state::held) << "the tray has let go of the machine";
}

TEST(TrayRun, PortNamesOneLocationWholeAndPassesOverEveryOtherDongle)
{
    // The dongle asked for is second in both plans, so taking the first match would be caught.
    // Comparing just the beginning would also accept "hub-10" for "hub-1".
    const std::vector<std::pair<const char*, tray_plan>> cases = {
        {"a location that begins like it, listed first", {{"hub-10", "success"}, {"hub-1", "success"}}},
        {"a bootloader elsewhere, listed first", {{"hub-2", "already-in-bootloader"}, {"hub-1", "success"}}},
    };
    for (const auto& [what, plan] : cases) {
        SCOPED_TRACE(what);
        tray_fixture tray(plan);
        EXPECT_EQ(tray.run({"--port", "hub-1"}), 0);
        EXPECT_TRUE(tray.at(1).outcome().image_intact);
        EXPECT_TRUE(tray.at(0).received().empty());
    }
}

TEST(TrayRun, AFinishedDonglesPartOfTheStatusLineGoesWhileOthersRun)
{
    // The silent dongle keeps the run alive until its limit of 3 s, which gives the test time to
    // see the line without hub-1.
    tray_fixture tray(tray_plan{{"hub-1", "success"}, {"hub-2", "falls-silent"}});
    recorded_status status;
    tool_context context = tray.context();
    context.status = &status;
    const std::vector<std::string_view> args = {"-f", tray.path_text, "--all", "--timeout", "3"};
    int result = -1;
    std::thread tool([&] { result = run_tool("zt461k-ota", args, context); });
    ASSERT_TRUE(finishes(tray.at(0)));
    bool gone = false;
    // Allows about two seconds, less than the limit of hub-2, so that the part must go while the
    // other update still runs.
    for (int i = 0; i < 2000 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gone = status.latest().find("hub-1") == std::string::npos;
    }
    EXPECT_TRUE(gone) << status.latest();
    EXPECT_FALSE(tray.at(1).outcome().final_status.has_value()) << "hub-2 still runs";
    tool.join();
    // The run as a whole fails because hub-2 ran into its time limit.
    EXPECT_EQ(result, 1);
}

// Hides every interface for a few polls once the dongle has ended its update,
// as a dongle does that restarts into its new firmware.
TEST(TrayRun, ADongleThatRestartsAfterItsUpdateIsNotUpdatedAgain)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}});
    // Atomic because the tool's thread sets it inside the filter and the test reads it. Zero means
    // that the dongle has not finished yet.
    std::atomic<std::size_t> hidden_from{0};
    testing::scripted_port port(tray.port, [&](std::vector<hid_interface_info>& found, std::size_t call) {
        // The first enumeration after the dongle has ended marks the start of the gap. The check
        // for zero keeps later calls from moving that start and hiding the dongle for good.
        if (tray.at(0).outcome().final_status && hidden_from == 0)
            hidden_from = call;
        // Ten polls of two enumerations each: well short of the 3 s a
        // departure takes.
        if (hidden_from != 0 && call < hidden_from + 20)
            found.clear();
    });
    int result = -1;
    std::thread tool([&] { result = tray.run({"--all", "--wait"}, std::nullopt, &port); });
    ASSERT_TRUE(finishes(tray.at(0)));
    // Of the 60 enumerations the first 20 are hidden, and the other 40 are the 20 polls with the
    // dongle back, long enough for a wrong second update to start.
    while (port.calls < hidden_from + 60) // the dongle back, and seen for 20 polls
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tray.stop.stop = true;
    tool.join();
    EXPECT_EQ(result, 0);
    // A second update of the same dongle would raise this count to 2.
    EXPECT_EQ(tray.out.lines().back(), "1 updated, 0 failed");
}

// The station's screen, as a terminal that takes rows shows it: the last
// frame drawn before the tray cleared it.
class station_screen final : public status_display {
public:
    // Empty texts are passed over, because the tray clears the screen when it ends and that would
    // wipe the frame the test wants to read.
    void show_status(std::string_view text) override
    {
        const std::lock_guard lock(mutex_);
        if (!text.empty())
            last_frame_.assign(text);
    }
    int columns() const override { return 200; }
    // This is what makes the tray draw a row for each port in place of one line for all.
    bool takes_rows() const override { return true; }
    std::string last_frame() const
    {
        const std::lock_guard lock(mutex_);
        return last_frame_;
    }

private:
    mutable std::mutex mutex_;
    std::string last_frame_;
};

// Every open refused: nothing is written, so each plug-in is tried three
// times, and both the summary and the screen's tally count it once.
TEST(TrayRun, TheStationsTallyCountsADongleTriedAgainOnceAsTheSummaryDoes)
{
    tray_fixture tray(tray_plan{{"hub-1", "all-interfaces-refused"}, {"hub-2", "success"}});
    station_screen screen;
    tool_context context = tray.context();
    context.status = &screen;
    const std::vector<std::string_view> args = {"-f", tray.path_text, "--all", "--wait"};
    int status = -1;
    std::thread tool([&] { status = run_tool("zt461k-ota", args, context); });
    // Counts the lines in which an attempt at hub-1 ended with its open refused, one for each try.
    const auto tries_ended = [&] {
        const auto lines = tray.out.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("[hub-1] Permission denied on "); });
    };
    // Waits for both conditions: three refused tries at hub-1 and the end of the update at hub-2.
    for (int i = 0; i < 20000 && (tries_ended() < 3 || !tray.at(1).outcome().final_status); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Leaves time for a fourth try, which must not come, and for the last result to reach the
    // screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tray.stop.stop = true;
    tool.join();

    EXPECT_EQ(status, 1);
    // Counted again after the join, when no further line can be added.
    EXPECT_EQ(tries_ended(), 3);
    EXPECT_EQ(tray.out.lines().back(), "1 updated, 1 failed");
    const std::string frame = screen.last_frame();
    // Just the beginning of the tally is compared, because an hourly rate that depends on the real
    // time may follow it.
    EXPECT_TRUE(frame.substr(frame.rfind('\n') + 1).starts_with("1 updated, 1 failed")) << frame;
}

// --log: each dongle's whole transcript in a file of its own, the per-block
// lines included that the station's screen leaves out; the failed row names
// its file.
TEST(TrayRun, EachDonglesWholeTranscriptGoesToItsOwnLogAndTheFailedRowNamesIt)
{
    // The locations contain a colon, which Windows does not allow in file names. The logs are
    // expected as "hub_1" and "hub_2", while the rows on the screen keep the colon.
    tray_fixture tray(tray_plan{{"hub:1", "error-status"}, {"hub:2", "success"}});
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / testing::unique_name("zt461k-tray-log");
    station_screen screen;
    tool_context context = tray.context();
    context.status = &screen;
    // Kept in a variable because `args` holds views: a view of a temporary string would dangle by
    // the time the tool reads it.
    const std::string folder_text = folder.string();
    const std::vector<std::string_view> args = {"-f", tray.path_text, "--all", "--log", folder_text};
    EXPECT_EQ(run_tool("zt461k-ota", args, context), 1);

    std::map<std::string, std::string> logs; // port -> its file's name
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The first five characters of a file name are its port, "hub_1" or "hub_2"; the whole
        // name is kept for the comparison with the row.
        logs[name.substr(0, 5)] = name;
    }
    // Removed before the assertions, so that a failed one does not leave the folder behind.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(logs.size(), 2u);
    ASSERT_TRUE(logs.contains("hub_1") && logs.contains("hub_2"));
    const std::string frame = screen.last_frame();
    // The line break in the text searched for makes sure that the row ends with the whole file
    // name.
    EXPECT_NE(frame.find("hub:1  failed: OTA Error=0x5, log " + logs["hub_1"] + "\n"), std::string::npos) << frame;
    // Without --wait a finished row does not ask for the dongle to be unplugged.
    EXPECT_NE(frame.find("hub:2  done ("), std::string::npos) << frame;
    const auto lines = tray.out.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Rx data req offset=") != std::string::npos; }),
              0)
        << "the screen leaves the per-block lines out";
}

TEST(TrayRun, EachLogHoldsItsDonglesLinesAsAPipeShowsThem)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}, {"hub-2", "error-status"}});
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / testing::unique_name("zt461k-tray-log");
    // No display of its own is given here, so the output is the full transcript, per-block lines
    // included.
    EXPECT_EQ(tray.run({"--all", "--log", folder.string()}), 1);
    std::map<std::string, std::vector<std::string>> from_console; // port -> its lines
    // Summary lines start with "hub-" and no bracket, so they are passed over. In "[hub-1] text"
    // the port is the five characters from index 1, and the line itself begins at index 8.
    for (const std::string& l : tray.out.lines())
        if (l.starts_with("[hub-"))
            from_console[l.substr(1, 5)].push_back(l.substr(8));
    std::map<std::string, std::vector<std::string>> from_logs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            from_logs[entry.path().filename().string().substr(0, 5)].push_back(line);
    }
    std::filesystem::remove_all(folder);
    // Compares ports, lines and their order at once: a line missing, added or moved within one
    // dongle's log fails here.
    EXPECT_EQ(from_logs, from_console);
    ASSERT_TRUE(from_logs.contains("hub-1"));
    // One request for each of the image's 6 blocks. It also shows that the two maps were not equal
    // merely by both lacking these lines.
    EXPECT_EQ(std::count_if(from_logs["hub-1"].begin(), from_logs["hub-1"].end(),
                            [](const std::string& l) { return l.starts_with("Rx data req offset="); }),
              6);
}

// Tells whether the tool has announced that it took the first stop. The number of running updates
// follows this beginning and is checked separately.
bool says_stopping(const transcript_writer& out)
{
    const auto lines = out.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.starts_with("Stopping: no new dongles; "); });
}

// A stop while two dongles are mid-transfer. On the production line the first
// one lets both finish and the second interrupts them; a tray without --wait
// is interrupted by the first.
TEST(TrayRun, OnTheProductionLineTheFirstStopLetsTheRunningUpdatesFinish)
{
    // One way of stopping a run: `stops` is how often the stop is raised in all, and `finish`
    // whether both updates are expected to complete.
    struct stop_case {
        const char* what;
        bool wait;
        unsigned stops;
        bool finish;
    };
    const stop_case cases[] = {
        {"--wait, one stop", true, 1, true},
        {"--wait, two stops", true, 2, false},
        {"no --wait, one stop", false, 1, false},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.what);
        tray_fixture tray(tray_plan{{"hub-1", "success"}, {"hub-2", "success"}});
        // Atomic because the hook below runs for the writes of both dongles' updates, which go
        // side by side.
        std::atomic<int> data_packets{0};
        tray.view.on_write = [&](std::span<const std::uint8_t> report) {
            // Just the answers that carry image data count; other reports pass through untouched,
            // so a stop cannot arrive before a transfer has begun.
            if (report[3] != (APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ))
                return;
            // The count runs over both dongles, and the atomic increment lets exactly one write
            // see the value 3.
            if (++data_packets == 3)
                tray.stop.stops = 1;
            // Both transfers wait here until the tool has taken the first
            // stop, so that both are still running when it does.
            for (int i = 0; i < 5000 && c.wait && tray.stop.stops != 0 && !says_stopping(tray.out); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The second stop is raised after the first was announced, so the tool meets two
            // separate stops and not both at once. With one stop in all, this leaves the value at
            // 1.
            if (tray.stop.stops != 0)
                tray.stop.stops = c.stops;
        };
        std::vector<std::string> args = {"--all"};
        if (c.wait)
            args.push_back("--wait");
        EXPECT_EQ(tray.run(args), c.finish ? 0 : 1);

        // The flag is expected after the runs with --wait and must stay unset in the run without
        // it, where the first stop already interrupts.
        EXPECT_EQ(tray.stop.second_held, c.wait);
        const auto lines = tray.out.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.finish ? "2 updated, 0 failed" : "0 updated, 2 failed");
        // The number 2 in this line is exact because the hook holds both transfers back until the
        // tool has printed it.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Stopping: no new dongles; 2 running updates finish (Ctrl-C again interrupts them)"),
                  c.wait ? 1 : 0);
        // An interrupted dongle must not hold a complete image, so both ways of ending are checked
        // on the dongles as well as in the final count.
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(tray.at(i).outcome().image_intact, c.finish) << i;
    }
}

} // namespace
} // namespace zt461k
