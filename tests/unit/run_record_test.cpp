// What --report promises: a record of every run that was asked for one,
// whatever ended it, and an exit status that says when a record was lost.
#include "dongle_claim.h"
#include "support/emulated_tray.h"
#include "support/test_locks.h"
#include "update_lock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <thread>
#include <tuple>

namespace zt461k {
namespace {

using testing::emulated_tray;
using testing::tray_plan;

// Parses the report line by line, one JSON value to a line; a line that is not whole JSON throws
// and fails the test. A file that does not exist yet gives an empty vector, which lets a test poll
// for a record while the tool still runs.
std::vector<nlohmann::json> records_in(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}

// Gives a test its own report file and removes it at the end; removing a file that was never made
// is no error. The text member is built from path, so it must stay declared after it.
struct report_path {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / (testing::unique_name("zt461k-run") + ".jsonl");
    std::string text = path.string();
    ~report_path() { std::filesystem::remove(path); }
};

// Stops only once it has been held: a run that did not hold it from the
// start would never see the stop before its transfer.
class stop_once_held final : public transfer_interrupt {
public:
    void hold() override { held = true; }
    bool requested() const override { return held; }
    // Doubles as the answer to requested(), so the stop appears at the first look that follows
    // hold().
    std::atomic<bool> held{false};
};

TEST(RunRecord, AStopDuringTheBootloaderSearchStillEndsInARecord)
{
    emulated_tray tray(tray_plan{}); // nothing attached: the search goes on
    const report_path report;
    stop_once_held stop;
    tool_context context = tray.context();
    context.interrupt = &stop;
    // These are views into strings owned by tray and report, so both must outlive the call.
    const std::vector<std::string_view> args = {"-f", tray.path_text, "--report", report.text};
    EXPECT_EQ(run_tool("zt461k-ota", args, context), 1);
    const std::string interrupted = "OTA interrupted: the update is incomplete, run the tool again";
    EXPECT_EQ(tray.out.lines().back(), interrupted);
    const auto records = records_in(report.path);
    ASSERT_EQ(records.size(), 1u);
    // The record repeats the line that was printed last, so the file alone tells how the run
    // ended.
    EXPECT_EQ(records[0].at("last_line"), interrupted);
    EXPECT_EQ(records[0].at("exit_status"), 1);
    // Attempts count from 1, and a run that was stopped has no later try to supersede it.
    EXPECT_EQ(records[0].at("attempt"), 1);
    EXPECT_EQ(records[0].at("superseded"), false);
}

// A stop that comes after the one that interrupts would end the process
// before the records are written, unless it is held too.
TEST(RunRecord, WithAReportTheStopAfterTheOneThatInterruptsIsHeld)
{
    struct hold_case {
        std::vector<std::string> args;
        bool report;
    };
    // Lone and --all runs, each with and without a report: the two cases without one show that the
    // second stop is held only for the records' sake.
    const hold_case cases[] = {{{}, true}, {{"--all"}, true}, {{}, false}, {{"--all"}, false}};
    for (const hold_case& c : cases) {
        SCOPED_TRACE((c.args.empty() ? "lone" : "--all") + std::string(c.report ? ", --report" : ""));
        // A new tray for each case, so that second_held cannot carry over from the case before.
        emulated_tray tray(tray_plan{{"hub-1", "success"}});
        const report_path report;
        std::vector<std::string> args = c.args;
        if (c.report)
            args.insert(args.end(), {"--report", report.text});
        EXPECT_EQ(tray.run(args), 0);
        EXPECT_EQ(tray.stop.second_held, c.report);
    }
}

// A dongle whose every open is refused is tried three times on the
// production line: the first two records are superseded, the last is its
// verdict.
TEST(RunRecord, EachRecordSaysWhichAttemptItWasAndWhetherALaterOneTookItsPlace)
{
    emulated_tray tray(tray_plan{{"hub-1", "all-interfaces-refused"}, {"hub-2", "success"}});
    const report_path report;
    int status = -1;
    // With --wait the tool goes on until it is stopped, so it runs on a thread of its own while
    // the test watches its output.
    std::thread tool([&] { status = tray.run({"--all", "--wait", "--report", report.text}); });
    // Each refused try prints one such line for hub-1, so their number is the number of tries that
    // have ended.
    const auto tries_ended = [&] {
        const auto lines = tray.out.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("[hub-1] Permission denied on "); });
    };
    // Waits for both the third refusal and the end of hub-2's update. The bound of 20000
    // one-millisecond sleeps lets a run that never gets there fail in the checks below instead of
    // hanging.
    for (int i = 0; i < 20000 && (tries_ended() < 3 || !tray.at(1).outcome().final_status); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Leaves time for a fourth try to show itself: it would add a record and break the comparison
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Must come before the join, which would otherwise wait for a run that has no reason to end.
    tray.stop.stop = true;
    tool.join();
    // The success on hub-2 does not hide the failure on hub-1.
    EXPECT_EQ(status, 1);

    std::vector<std::tuple<std::string, int, unsigned, bool>> seen;
    for (const auto& r : records_in(report.path))
        seen.emplace_back(r.at("location"), r.at("exit_status"), r.at("attempt"), r.at("superseded"));
    // Two dongles are served in one run, so the check does not rest on the order of the records in
    // the file. Sorted by location, status and attempt, hub-1's three tries come first, then
    // hub-2's one.
    std::sort(seen.begin(), seen.end());
    const std::vector<std::tuple<std::string, int, unsigned, bool>> expected = {
        {"hub-1", 1, 1, true}, {"hub-1", 1, 2, true}, {"hub-1", 1, 3, false}, {"hub-2", 0, 1, false}};
    EXPECT_EQ(seen, expected);
}

// The same dongle taken out after its first try: no attempt takes its place,
// and its record says so once the dongle has left, while the shift goes on.
TEST(RunRecord, ARecordWaitingForAnotherAttemptIsWrittenWhenItsDongleLeaves)
{
    emulated_tray tray(tray_plan{{"hub-1", "all-interfaces-refused"}});
    const report_path report;
    const auto tried = [&] {
        const auto lines = tray.out.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("[hub-1] Permission denied on "); });
    };
    // Passes the tray's enumeration through unchanged until the first refusal has been printed,
    // then empties it, which to the tool looks like the dongle being pulled out.
    testing::scripted_port pulled(tray.view, [&](std::vector<hid_interface_info>& found, std::size_t) {
        if (tried())
            found.clear();
    });
    int status = -1;
    std::thread tool([&] { status = tray.run({"--all", "--wait", "--report", report.text}, std::nullopt, &pulled); });
    // Polls the report itself while the tool runs, for up to 60000 sleeps of a millisecond.
    for (int i = 0; i < 60000 && records_in(report.path).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read before the stop is set, so a record found here was written while the run was going on
    // and not by its end.
    const auto before_the_end = records_in(report.path);
    tray.stop.stop = true;
    tool.join();
    EXPECT_EQ(status, 1);
    ASSERT_EQ(before_the_end.size(), 1u);
    EXPECT_EQ(before_the_end[0].at("attempt"), 1);
    EXPECT_EQ(before_the_end[0].at("superseded"), false);
    // The end of the run adds no second record for the same try.
    EXPECT_EQ(records_in(report.path).size(), 1u);
}

TEST(RunRecord, ARunRefusedByALockLeavesARecordAndWritesNothing)
{
    emulated_tray tray(tray_plan{{"hub-1", "success"}});
    const testing::test_locks locks;
    // Takes hub-1's lock under the same names that the run is given through locks.names, and keeps
    // it until the test ends, so the run finds it taken.
    update_lock held(locks.at("hub-1"));
    ASSERT_EQ(held.result(), update_lock::state::held);
    const report_path report;
    EXPECT_EQ(tray.run({"--port", "hub-1", "--report", report.text}, locks.names), 1);
    // The refusal comes before the dongle is sent anything, which is also why blocks_served is 0
    // below.
    EXPECT_TRUE(tray.at(0).received().empty());
    const auto records = records_in(report.path);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("location"), "hub-1");
    EXPECT_EQ(records[0].at("last_line"), busy_line("zt461k-ota", "hub-1"));
    EXPECT_EQ(records[0].at("exit_status"), 1);
    EXPECT_EQ(records[0].at("blocks_served"), 0);
}

#ifdef __linux__
// Linux only, since /dev/full is a device that can be opened but fails each write with "No space
// left on device".
TEST(RunRecord, ARecordThatCannotBeWrittenMakesTheStatusOne)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--report", "/dev/full"},
                                                 std::vector<std::string>{"--all", "--report", "/dev/full"}}) {
        SCOPED_TRACE(args.front());
        emulated_tray tray(tray_plan{{"hub-1", "success"}});
        EXPECT_EQ(tray.run(args), 1);
        // With the image intact on the dongle, the status of 1 comes from the lost record and not
        // from the update.
        EXPECT_TRUE(tray.at(0).outcome().image_intact) << "the dongle itself was updated";
        const auto lines = tray.out.lines();
        // The error is printed exactly once; matching the end of the line allows for a prefix
        // before it.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.ends_with("Cannot write the report: No space left on device");
                                }),
                  1);
    }
}
#endif

TEST(RunRecord, AReportThatNamesNoFileOrTheImageItselfIsAUsageError)
{
    // This tray is never run: its path marks the case that names the image, and its file gives the
    // size to compare with.
    emulated_tray tray(tray_plan{{"hub-1", "success"}});
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--report", ""}, "zt461k-ota: error: argument --report: --report needs a file name"},
        {{"--report", tray.path_text}, "zt461k-ota: error: argument --report: names the image file itself"},
    };
    const auto image_size = std::filesystem::file_size(tray.path);
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(error);
        emulated_tray run(tray_plan{{"hub-1", "success"}});
        std::vector<std::string> with_image = args;
        // Each case runs on a tray with an image file of its own, so the marker path is replaced
        // by that of the tray being run; otherwise the report would name some other file.
        if (args.back() == tray.path_text)
            with_image.back() = run.path_text;
        EXPECT_EQ(run.run(with_image), 2);
        ASSERT_FALSE(run.err.lines().empty());
        EXPECT_EQ(run.err.lines().back(), error);
        EXPECT_TRUE(run.out.lines().empty());
        EXPECT_TRUE(run.at(0).received().empty());
        // Opening the report for writing could cut the image short or append to it; either would
        // change its size.
        EXPECT_EQ(std::filesystem::file_size(run.path), image_size) << "the image is left as it was";
    }
}

TEST(RunRecord, ListWithPortListsThatLocationOnly)
{
    emulated_tray tray(tray_plan{{"hub-1", "success"}, {"hub-2", "already-in-bootloader"}});
    // hub-1 is attached too, yet it must not appear: application mode at hub-2 is listed as "none
    // attached".
    EXPECT_EQ(tray.run({"--list", "--port", "hub-2"}), 0);
    EXPECT_EQ(tray.out.lines(), (std::vector<std::string>{"application mode (VID 0x145f, PID 0x2f3) at hub-2: none "
                                                          "attached",
                                                          "bootloader mode (VID 0x3206, PID 0x1) at hub-2:",
                                                          "  emulated:2:0:0  interface 0  at hub-2  output reports "
                                                          "0x1 0x4f  <- an update selects this interface"}));
    EXPECT_EQ(tray.run({"--list", "--port", "hub-3"}), 1) << "nothing there";
}

TEST(RunRecord, TheTimeLimitOfAWaitingRunCountsFromTheDonglesArrival)
{
    emulated_tray tray(tray_plan{});
    // Built now but plugged in only after the long wait, so the run starts with nothing attached.
    emu::dongle_model late(emu::scenario("success", tray.image));
    // On the clock of the run's steps: its 600 looks for a dongle (two
    // enumerations each) count 0.6 s, whatever the machine made of them, and
    // the update after them a few milliseconds.
    testing::step_clock_pauses steps(tray.port);
    tool_context context{tray.view, tray.out, tray.err, steps};
    const std::vector<std::string_view> args = {"-f", tray.path_text, "--wait", "--timeout", "0.5"};
    int status = -1;
    std::thread tool([&] { status = run_tool("zt461k-ota", args, context); });
    // 1200 enumerations are 600 looks, or 0.6 s on the steps' clock. That is already past the
    // limit of 0.5 s, so a limit counted from the start of the run would have expired before the
    // dongle is plugged in.
    for (int i = 0; i < 20000 && tray.view.calls < 2 * 600; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tray.port.plug(late, "hub-1");
    tool.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tray.out.lines().back(), "OTA Success!");
}

} // namespace
} // namespace zt461k
