// Several dongles at several locations, in process: only the one named is
// written to, two are never confused, and --all updates each side by side.
#include "demo_image.h"
#include "dongle_model.h"
#include "dongle_places.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "machine_lock.h"
#include "ota_constants.h"
#include "scenarios.h"
#include "sleeper.h"
#include "support/unique_name.h"
#include "support/update_run.h"
#include "tool_main.h"
#include "transfer_interrupt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace zt461k {
namespace {

// Stateless, so that every dongle's thread may use it: the long pauses are
// cut short, the 1 ms polls are real and end when a frame comes, as the
// tool's do.
class short_pauses final : public sleeper {
public:
    void sleep_for(std::chrono::microseconds d) override
    {
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(d, std::chrono::milliseconds(1)));
    }
    bool sleep_until_raised(std::chrono::microseconds d, const wake_signal& signal, std::uint64_t seen) override
    {
        return signal.wait_for(d, seen);
    }
};

using tray_plan = std::vector<std::pair<std::string, std::string>>;

struct tray_fixture {
    explicit tray_fixture(tray_plan dongles)
    {
        for (const auto& [location, scenario] : dongles) {
            models.push_back(std::make_unique<emu::dongle_model>(emu::scenario(scenario, image)));
            port.plug(*models.back(), location);
        }
    }

    int run(std::vector<std::string> extra)
    {
        std::vector<std::string_view> args = {"-f", path_text};
        for (const auto& a : extra)
            args.push_back(a);
        tool_context context{port, out, err, sleep};
        return run_tool("zt461k-ota", args, context);
    }

    emu::dongle_model& at(std::size_t i) { return *models[i]; }

    std::vector<std::uint8_t> image = emu::make_demo_image(5 * 256 + 10);
    std::filesystem::path path = testing::write_image_file(image);
    std::string path_text = path.string();
    std::vector<std::unique_ptr<emu::dongle_model>> models;
    emulated_hid_port port;
    transcript_writer out;
    transcript_writer err;
    short_pauses sleep;

    ~tray_fixture() { std::filesystem::remove(path); }
};

std::vector<std::string> lone_update_lines()
{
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
    EXPECT_TRUE(tray.at(0).received().empty()) << "the other dongle in normal operation";
    EXPECT_TRUE(tray.at(2).received().empty()) << "the bootloader waiting elsewhere";
    // The lines of the update are a lone dongle's, with its paths.
    auto lines = tray.out.lines();
    auto lone = lone_update_lines();
    ASSERT_EQ(lines.size(), lone.size());
    EXPECT_EQ(lines.back(), "OTA Success!");
}

TEST(TrayRun, TwoDonglesWithoutPortAreNeitherTaken)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}, {"hub-2", "already-in-bootloader"}});
    EXPECT_EQ(tray.run({}), 1);
    EXPECT_EQ(tray.out.lines(), std::vector<std::string>{several_dongles_line({"hub-1", "hub-2"})});
    EXPECT_TRUE(tray.at(0).received().empty());
    EXPECT_TRUE(tray.at(1).received().empty());
}

TEST(TrayRun, PortAndAllTogetherAreAUsageError)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}, {"hub-2", "success"}});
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
    const auto report = std::filesystem::temp_directory_path() / testing::unique_name("zt461k-tray-report");
    std::filesystem::remove(report);
    // A vanished dongle is noticed after a wait for an answer (1000 polls),
    // which the time limit must outlast.
    EXPECT_EQ(tray.run({"--all", "--timeout", "2", "--report", report.string()}), 1);
    EXPECT_TRUE(tray.at(0).outcome().image_intact);
    EXPECT_TRUE(tray.at(3).outcome().image_intact);
    EXPECT_EQ(tray.at(1).outcome().final_status, 5);

    const auto lines = tray.out.lines();
    EXPECT_EQ(lines.back(), "2 updated, 3 failed");
    const auto has = [&lines](const std::string& l) { return std::count(lines.begin(), lines.end(), l); };
    EXPECT_EQ(has("[hub-1] OTA Success!"), 1);
    EXPECT_EQ(has("[hub-2] OTA Error=0x5"), 1);
    EXPECT_EQ(has("[hub-3] Device disconnected"), 1);
    EXPECT_EQ(has("[hub-4] OTA Success!"), 1);
    EXPECT_EQ(has("[hub-5] Timed out: the update did not finish within 2 s"), 1);
    for (const auto& l : lines)
        EXPECT_TRUE(l.starts_with("[hub-") || l.starts_with("hub-") || l == "Open ota file success" ||
                    l.starts_with("Pid=") || l == "2 updated, 3 failed")
            << l;
    const std::vector<std::string> summary(lines.end() - 6, lines.end() - 1);
    EXPECT_TRUE(summary[0].starts_with("hub-1: OTA Success! (6 blocks, ")) << summary[0];
    EXPECT_TRUE(summary[1].starts_with("hub-2: OTA Error=0x5 (2 blocks, ")) << summary[1];
    EXPECT_TRUE(summary[2].starts_with("hub-3: Device disconnected (2 blocks, ")) << summary[2];
    // The bootloader at hub-4 comes last: application mode is listed first.
    EXPECT_TRUE(summary[3].starts_with("hub-5: Timed out: the update did not finish within 2 s (2 blocks, "))
        << summary[3];
    EXPECT_TRUE(summary[4].starts_with("hub-4: OTA Success! (6 blocks, ")) << summary[4];

    std::vector<nlohmann::json> records;
    {
        std::ifstream in(report);
        for (std::string l; std::getline(in, l);)
            records.push_back(nlohmann::json::parse(l));
    }
    ASSERT_EQ(records.size(), 5u);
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
            {"hub-5", "Timed out: the update did not finish within 2 s"}};
        EXPECT_EQ(r.at("last_line"), last_lines.at(location));
        EXPECT_EQ(r.at("blocks_served"), ok ? 6 : 2);
        EXPECT_GE(r.at("seconds").get<double>(), 0.0);
        EXPECT_TRUE(r.at("start").get<std::string>().ends_with("Z"));
        EXPECT_GE(r.at("end").get<std::string>(), r.at("start").get<std::string>());
    }
    std::filesystem::remove(report);
}

TEST(TrayRun, AllWithNothingAttachedEndsAtOnce)
{
    tray_fixture tray(tray_plan{});
    EXPECT_EQ(tray.run({"--all"}), 1);
    EXPECT_EQ(tray.out.lines().back(), no_dongle_line({0x2f3, 0x145f}));
}

TEST(TrayRun, TheTimeLimitEndsAnUpdateThatHasNotFinished)
{
    tray_fixture tray(tray_plan{{"hub-1", "falls-silent"}});
    EXPECT_EQ(tray.run({"--timeout", "0.3"}), 1);
    EXPECT_EQ(tray.out.lines().back(), "Timed out: the update did not finish within 0.3 s");
}

TEST(TrayRun, WaitWithAnImageThatDidNotLoadEndsAfterItsLoadLine)
{
    tray_fixture tray(tray_plan{});
    tray.path_text = "/nonexistent/ota.bin";
    EXPECT_EQ(tray.run({"--wait"}), 1);
    const auto lines = tray.out.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("Open ota file fail")) << lines.back();
    EXPECT_EQ(tray.run({"--all", "--wait"}), 1);
}

TEST(TrayRun, ASecondToolOnAPortBeingUpdatedIsRefusedAndOtherPortsAreFree)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}});
    // Lock names of this test's own: files in a folder, or named mutexes.
    const std::string tag = testing::unique_name("zt461k-locks");
#ifdef _WIN32
    const std::string prefix = "Local\\" + tag + "-";
#else
    const auto dir = std::filesystem::temp_directory_path() / tag;
    std::filesystem::create_directories(dir);
    const std::string prefix = (dir / "").string();
#endif
    const auto name_at = [prefix](std::string_view at) { return prefix + lock_name_part(at); };
    machine_lock held(name_at("hub-1"));
    ASSERT_EQ(held.result(), machine_lock::state::held);

    tool_context context{tray.port, tray.out, tray.err, tray.sleep};
    context.machine_lock_name = prefix + "machine";
    context.lock_name_at = name_at;
    const std::vector<std::string_view> args = {"-f", tray.path_text, "--port", "hub-1"};
    EXPECT_EQ(run_tool("zt461k-ota", args, context), 1);
    EXPECT_EQ(tray.out.lines(), std::vector<std::string>{busy_line("zt461k-ota", "hub-1")});
    EXPECT_TRUE(tray.at(0).received().empty());

    machine_lock machine(prefix + "machine");
    ASSERT_EQ(machine.result(), machine_lock::state::held) << "a run with a location leaves the machine's lock";
    emu::dongle_model other(emu::scenario("success", tray.image));
    tray.port.plug(other, "hub-2");
    const std::vector<std::string_view> other_args = {"-f", tray.path_text, "--port", "hub-2"};
    EXPECT_EQ(run_tool("zt461k-ota", other_args, context), 0) << "another port runs beside it";
#ifndef _WIN32
    std::filesystem::remove_all(dir);
#endif
}

TEST(TrayRun, ListShowsEachDongleAtItsLocationAndTheInterfaceAnUpdateTakesThere)
{
    tray_fixture tray(
        tray_plan{{"hub-1", "decoy-interface"}, {"hub-2", "success"}, {"hub-3", "already-in-bootloader"}});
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

// Thread-safe: the test's thread asks for the stop while the tray polls.
class stop_flag final : public transfer_interrupt {
public:
    void hold() override {}
    bool requested() const override { return stop; }
    std::atomic<bool> stop{false};
};

// Waits up to 20 s for the dongle to end its transfer.
bool finishes(const emu::dongle_model& dongle)
{
    for (int i = 0; i < 20000 && !dongle.outcome().final_status; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return dongle.outcome().final_status.has_value();
}

TEST(TrayRun, AllAndWaitUpdatesEachDongleOncePerPlugInUntilStopped)
{
    tray_fixture tray(tray_plan{{"hub-1", "success"}});
    stop_flag stop;
    tool_context context{tray.port, tray.out, tray.err, tray.sleep};
    context.interrupt = &stop;
    const std::vector<std::string_view> args = {"-f", tray.path_text, "--all", "--wait"};
    int status = -1;
    std::thread tool([&] { status = run_tool("zt461k-ota", args, context); });

    ASSERT_TRUE(finishes(tray.at(0)));
    emu::dongle_model second(emu::scenario("success", tray.image));
    tray.port.plug(second, "hub-2");
    ASSERT_TRUE(finishes(second));
    // hub-1's dongle stays plugged in all along: it is not updated again.
    // Taken out and replaced by a new one, that one is.
    tray.port.unplug("hub-1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    emu::dongle_model third(emu::scenario("success", tray.image));
    tray.port.plug(third, "hub-1");
    ASSERT_TRUE(finishes(third));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.stop = true;
    tool.join();

    EXPECT_EQ(status, 0);
    for (const emu::dongle_model* d : {&tray.at(0), &second, &third}) {
        EXPECT_TRUE(d->outcome().image_intact);
        const auto received = d->received();
        EXPECT_EQ(std::count_if(received.begin(), received.end(),
                                [](const emu::received_report& r) {
                                    return r.mode == emu::dongle_mode::bootloader &&
                                           r.data[3] == APP_OTA_CMD_OTA_IMAGE_INFO;
                                }),
                  1)
            << "the image is announced once per plug-in";
    }
    const auto lines = tray.out.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "3 updated, 0 failed");
    EXPECT_TRUE(lines[lines.size() - 4].starts_with("hub-1: OTA Success! (6 blocks, ")) << lines[lines.size() - 4];
    EXPECT_TRUE(lines[lines.size() - 3].starts_with("hub-2: OTA Success! (6 blocks, ")) << lines[lines.size() - 3];
    EXPECT_TRUE(lines[lines.size() - 2].starts_with("hub-1: OTA Success! (6 blocks, ")) << lines[lines.size() - 2];
}

} // namespace
} // namespace zt461k
