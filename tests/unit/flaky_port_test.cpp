// What the system lists is not always whole: a location that cannot be read
// on one poll, a dongle whose interfaces arrive one by one, an enumeration or
// an open that fails. None of it stops the line or escapes as a crash.
#include "demo_image.h"
#include "dongle_model.h"
#include "dongle_places.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "scenarios.h"
#include "support/emulated_tray.h"
#include "support/update_run.h"
#include "tool_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zt461k {
namespace {

using namespace std::chrono_literals;

using flaky_fixture = testing::emulated_tray;

TEST(FlakyPort, ALocationThatCannotBeReadOnOnePollIsLeftForTheNext)
{
    flaky_fixture tray({{"hub-1", "success"}, {"hub-2", "success"}},
                       [](std::vector<hid_interface_info>& found, std::size_t call) {
                           if (call == 2 && !found.empty()) {
                               found.front().location.clear();
                               found.front().location_pending = true;
                           }
                       });
    EXPECT_EQ(tray.run_shift(), 0);
    EXPECT_EQ(tray.out.lines().back(), "2 updated, 0 failed");
}

TEST(FlakyPort, APollWithoutALocationIsLookedAtAgainAndNeverEndsTheShift)
{
    // One poll lists an interface for which the system gives no location at
    // all (a failed walk of the device tree once answered so on Windows).
    flaky_fixture tray({{"hub-1", "success"}, {"hub-2", "success"}},
                       [](std::vector<hid_interface_info>& found, std::size_t call) {
                           if (call >= 2 && call < 6 && !found.empty())
                               found.front().location.clear();
                       });
    EXPECT_EQ(tray.run_shift(), 1) << "what could not be placed is in the status";
    const auto lines = tray.out.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cannot_tell_apart_line()), 1) << "once while it lasts";
    EXPECT_TRUE(tray.at(0).outcome().image_intact);
    EXPECT_TRUE(tray.at(1).outcome().image_intact);
    EXPECT_EQ(lines.back(), "2 updated, 0 failed");
}

TEST(FlakyPort, ADongleWhoseInterfacesArriveOneByOneIsUpdatedOnceWhole)
{
    // The decoy comes first; the update interface one enumeration later.
    flaky_fixture tray({{"hub-1", "decoy-interface"}}, [](std::vector<hid_interface_info>& found, std::size_t call) {
        const std::size_t shown = call / 2 + 1;
        if (found.size() > shown)
            found.resize(shown);
    });
    EXPECT_EQ(tray.run_shift(), 0);
    EXPECT_TRUE(tray.at(0).outcome().image_intact);
    EXPECT_EQ(tray.out.lines().back(), "1 updated, 0 failed");
}

TEST(FlakyPort, OneCaughtHalfEnumeratedIsTriedAgainOnceNothingWasWrittenToIt)
{
    // Its update interface shows only after a whole failed attempt.
    std::atomic<bool> whole{false};
    flaky_fixture tray({{"hub-1", "decoy-interface"}}, [&whole](std::vector<hid_interface_info>& found, std::size_t) {
        if (!whole && found.size() > 1)
            found.resize(1);
    });
    // Whole once the first try has passed over the decoy: that try, in its
    // search for a bootloader that never comes, fails without a write.
    std::thread reveal([&] {
        for (int i = 0; i < 20000 && !whole; ++i) {
            const auto lines = tray.out.lines();
            whole = std::find(lines.begin(), lines.end(), "[hub-1] Cannot find correct device") != lines.end();
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_EQ(tray.run_shift(), 0);
    reveal.join();
    EXPECT_TRUE(tray.at(0).outcome().image_intact);
    EXPECT_EQ(tray.out.lines().back(), "1 updated, 0 failed") << "the failed first try gave way to the second";
}

class failing_open_port final : public hid_port {
public:
    explicit failing_open_port(hid_port& inner) : inner_(inner) {}
    std::vector<hid_interface_info> enumerate(std::uint16_t vid, std::uint16_t pid) override
    {
        return inner_.enumerate(vid, pid);
    }
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        if (info.location == "hub-2")
            throw std::logic_error("a fault nobody foresaw");
        return inner_.open(info);
    }

private:
    hid_port& inner_;
};

TEST(FlakyPort, AnErrorNobodyForesawEndsOneDongleWithALineAndTheOthersGoOn)
{
    flaky_fixture tray({{"hub-1", "success"}, {"hub-2", "success"}}, {});
    failing_open_port port(tray.view);
    EXPECT_EQ(tray.run({"--all"}, std::nullopt, &port), 1);
    const auto lines = tray.out.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[hub-2] Unexpected error: a fault nobody foresaw"), 1);
    EXPECT_TRUE(tray.at(0).outcome().image_intact);
    EXPECT_EQ(lines.back(), "1 updated, 1 failed");

    flaky_fixture lone({{"hub-2", "success"}}, {});
    failing_open_port lone_port(lone.view);
    EXPECT_EQ(lone.run({}, std::nullopt, &lone_port), 1);
    EXPECT_EQ(lone.out.lines().back(), "Unexpected error: a fault nobody foresaw");
}

TEST(FlakyPort, AnEnumerationThatFailsEndsALoneRunWithALineAndSkipsOnePollOfAShift)
{
    const auto failing_once = [](std::size_t failing_call) {
        return [failing_call](std::vector<hid_interface_info>&, std::size_t call) {
            if (call == failing_call)
                throw hid_error("enumeration failed");
        };
    };
    {
        flaky_fixture lone({{"hub-1", "success"}}, failing_once(0));
        EXPECT_EQ(lone.run({}), 1);
        EXPECT_EQ(lone.out.lines().back(), "HID error: enumeration failed");
        EXPECT_TRUE(lone.at(0).received().empty());
    }
    {
        flaky_fixture all({{"hub-1", "success"}}, failing_once(0));
        EXPECT_EQ(all.run({"--all"}), 1);
        EXPECT_EQ(all.out.lines().back(), "Cannot list the dongles: enumeration failed");
    }
    {
        flaky_fixture shift({{"hub-1", "success"}, {"hub-2", "success"}}, failing_once(1));
        EXPECT_EQ(shift.run_shift(), 1) << "a shift that could not look once says so in its status";
        const auto lines = shift.out.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cannot list the dongles: enumeration failed"), 1);
        EXPECT_EQ(lines.back(), "2 updated, 0 failed");
    }
}

} // namespace
} // namespace zt461k
