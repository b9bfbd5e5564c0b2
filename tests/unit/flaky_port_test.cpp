// What the system lists is not always whole: a location that cannot be read
// on one poll, a dongle whose interfaces arrive one by one, an enumeration or
// an open that fails. None of it stops the line or escapes as a crash.
#include "demo_image.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "scenarios.h"
#include "support/scripted_port.h"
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

struct flaky_fixture {
    explicit flaky_fixture(const std::vector<std::pair<std::string, std::string>>& plan,
                           testing::scripted_port::edit edit)
        : port(emulated, std::move(edit))
    {
        for (const auto& [location, scenario] : plan) {
            models.push_back(std::make_unique<emu::dongle_model>(emu::scenario(scenario, image)));
            emulated.plug(*models.back(), location);
        }
    }
    ~flaky_fixture() { std::filesystem::remove(path); }

    tool_context context(hid_port& through)
    {
        tool_context c{through, out, err, sleep};
        c.make_sleeper = [] { return std::make_unique<testing::short_pauses>(); };
        c.interrupt = &stop;
        return c;
    }

    int run(std::vector<std::string> extra) { return run_through(port, std::move(extra)); }

    int run_through(hid_port& through, std::vector<std::string> extra)
    {
        std::vector<std::string_view> args = {"-f", path_text};
        for (const auto& a : extra)
            args.push_back(a);
        return run_tool("zt461k-ota", args, context(through));
    }

    // --all --wait until every dongle has ended its transfer, then a stop.
    int run_shift(hid_port& through)
    {
        int status = -1;
        std::thread tool([&] { status = run_through(through, {"--all", "--wait"}); });
        for (int i = 0; i < 20000 && !all_finished(); ++i)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        stop.stop = true;
        tool.join();
        return status;
    }

    bool all_finished() const
    {
        return std::all_of(models.begin(), models.end(),
                           [](const auto& m) { return m->outcome().final_status.has_value(); });
    }

    std::vector<std::uint8_t> image = emu::make_demo_image(5 * 256 + 10);
    std::filesystem::path path = testing::write_image_file(image);
    std::string path_text = path.string();
    std::vector<std::unique_ptr<emu::dongle_model>> models;
    emulated_hid_port emulated;
    testing::scripted_port port;
    transcript_writer out;
    transcript_writer err;
    testing::short_pauses sleep;
    testing::stop_flag stop;
};

TEST(FlakyPort, ALocationThatCannotBeReadOnOnePollIsLeftForTheNext)
{
    flaky_fixture tray({{"hub-1", "success"}, {"hub-2", "success"}},
                       [](std::vector<hid_interface_info>& found, std::size_t call) {
                           if (call == 2 && !found.empty()) {
                               found.front().location.clear();
                               found.front().location_pending = true;
                           }
                       });
    EXPECT_EQ(tray.run_shift(tray.port), 0);
    EXPECT_EQ(tray.out.lines().back(), "2 updated, 0 failed");
}

TEST(FlakyPort, ADongleWhoseInterfacesArriveOneByOneIsUpdatedOnceWhole)
{
    // The decoy comes first; the update interface one enumeration later.
    flaky_fixture tray({{"hub-1", "decoy-interface"}}, [](std::vector<hid_interface_info>& found, std::size_t call) {
        const std::size_t shown = call / 2 + 1;
        if (found.size() > shown)
            found.resize(shown);
    });
    EXPECT_EQ(tray.run_shift(tray.port), 0);
    EXPECT_TRUE(tray.models[0]->outcome().image_intact);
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
    EXPECT_EQ(tray.run_shift(tray.port), 0);
    reveal.join();
    EXPECT_TRUE(tray.models[0]->outcome().image_intact);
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
    failing_open_port port(tray.port);
    EXPECT_EQ(tray.run_through(port, {"--all"}), 1);
    const auto lines = tray.out.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[hub-2] Unexpected error: a fault nobody foresaw"), 1);
    EXPECT_TRUE(tray.models[0]->outcome().image_intact);
    EXPECT_EQ(lines.back(), "1 updated, 1 failed");

    flaky_fixture lone({{"hub-2", "success"}}, {});
    failing_open_port lone_port(lone.port);
    EXPECT_EQ(lone.run_through(lone_port, {}), 1);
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
        EXPECT_TRUE(lone.models[0]->received().empty());
    }
    {
        flaky_fixture all({{"hub-1", "success"}}, failing_once(0));
        EXPECT_EQ(all.run({"--all"}), 1);
        EXPECT_EQ(all.out.lines().back(), "Cannot list the dongles: enumeration failed");
    }
    {
        flaky_fixture shift({{"hub-1", "success"}, {"hub-2", "success"}}, failing_once(1));
        EXPECT_EQ(shift.run_shift(shift.port), 1) << "a shift that could not look once says so in its status";
        const auto lines = shift.out.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cannot list the dongles: enumeration failed"), 1);
        EXPECT_EQ(lines.back(), "2 updated, 0 failed");
    }
}

} // namespace
} // namespace zt461k
