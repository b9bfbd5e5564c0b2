// Two runs of the tool on one dongle, however they meet: one of them writes
// to it and the other is refused before it writes anything, so that no
// dongle ever gets the packets of two writers.
#include "demo_image.h"
#include "dongle_claim.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "ota_constants.h"
#include "scenarios.h"
#include "support/scripted_port.h"
#include "support/test_locks.h"
#include "support/update_run.h"
#include "tool_main.h"
#include "wake_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zt461k {
namespace {

using namespace std::chrono_literals;

// The long pauses cut to 20 ms: the search for the bootloader (31 attempts)
// then outlasts the dongle's 300 ms re-enumeration, as 3 s outlast a real one.
class capped_pauses final : public sleeper {
public:
    void sleep_for(std::chrono::microseconds d) override
    {
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(d, 20ms));
    }
    bool sleep_until_raised(std::chrono::microseconds d, const wake_signal& signal, std::uint64_t seen) override
    {
        return signal.wait_for(d, seen);
    }
};

// One run of the tool on a thread of its own, seeing the shared port through
// a view of its own that counts what it writes.
class tool_thread {
public:
    tool_thread(hid_port& port, const lock_names& locks, const std::string& image, std::vector<std::string> args,
                testing::stop_flag& stop)
        : view(port), args_(std::move(args))
    {
        args_.insert(args_.begin(), {"-f", image});
        context_.locks = locks;
        context_.interrupt = &stop;
        context_.make_sleeper = [] { return std::make_unique<capped_pauses>(); };
    }
    ~tool_thread() { join(); }

    void start()
    {
        thread_ = std::thread([this] {
            const std::vector<std::string_view> views(args_.begin(), args_.end());
            status = run_tool("zt461k-ota", views, context_);
            ended = true;
        });
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // Refused by the other's lock, or (a tray that looked while the other's
    // dongle re-enumerated) found no dongle at all.
    bool stood_aside() const
    {
        const auto lines = out.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("Another zt461k-ota is updating") != std::string::npos ||
                   l.starts_with("No dongle is attached");
        });
    }

    testing::scripted_port view;
    transcript_writer out;
    transcript_writer err;
    int status = -1;
    std::atomic<bool> ended{false};

private:
    std::vector<std::string> args_;
    capped_pauses sleep_;
    tool_context context_{view, out, err, sleep_};
    std::thread thread_;
};

enum class second_starts {
    before_the_dongle,     // both, then the dongle is plugged in
    with_the_first,        // both at once, the dongle plugged in already
    during_the_transfer,   // once the first has announced the image
    while_it_reenumerates, // once the dongle has left for its bootloader
};

struct pair_case {
    const char* what;
    std::vector<std::string> first;
    std::vector<std::string> second;
    second_starts when;
};

template <typename Condition> bool eventually(Condition done)
{
    for (int i = 0; i < 20000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

std::size_t announcements(const emu::dongle_model& dongle)
{
    const auto received = dongle.received();
    return static_cast<std::size_t>(std::count_if(received.begin(), received.end(), [](const emu::received_report& r) {
        return r.mode == emu::dongle_mode::bootloader && r.data[3] == APP_OTA_CMD_OTA_IMAGE_INFO;
    }));
}

bool attached(hid_port& port)
{
    return !port.enumerate(0x145f, 0x2f3).empty() || !port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty();
}

std::string testing_lines(const transcript_writer& out)
{
    std::string text;
    for (const auto& l : out.lines())
        text += l + "\n";
    return text;
}

TEST(OneWriter, TwoRunsOnOneDongleLeaveItToOneOfThem)
{
    const std::vector<pair_case> cases = {
        {"--wait started while --port transfers", {"--port", "emu-1"}, {"--wait"}, second_starts::during_the_transfer},
        {"--wait beside --all --wait, the dongle plugged in after both",
         {"--all", "--wait"},
         {"--wait"},
         second_starts::before_the_dongle},
        {"a lone run started while --port's dongle re-enumerates",
         {"--port", "emu-1"},
         {},
         second_starts::while_it_reenumerates},
        {"two --all", {"--all"}, {"--all"}, second_starts::with_the_first},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = emu::make_demo_image(64 * 256 + 10);
        const auto path = testing::write_image_file(image);
        emu::dongle_config config = emu::scenario("success", image);
        config.reenumerate_delay = 300ms; // a window in which no dongle is listed
        emu::dongle_model dongle(std::move(config));
        emulated_hid_port port(link_model::usb_full_speed);
        const testing::test_locks locks;
        testing::stop_flag stop;
        tool_thread first(port, locks.names, path.string(), c.first, stop);
        tool_thread second(port, locks.names, path.string(), c.second, stop);

        if (c.when == second_starts::before_the_dongle) {
            first.start();
            second.start();
            std::this_thread::sleep_for(20ms);
            port.plug(dongle, emulated_location(1));
        } else {
            port.plug(dongle, emulated_location(1));
            first.start();
            if (c.when == second_starts::during_the_transfer) {
                ASSERT_TRUE(eventually([&] { return announcements(dongle) > 0; })) << testing_lines(first.out);
            } else if (c.when == second_starts::while_it_reenumerates) {
                ASSERT_TRUE(eventually([&] { return !dongle.received().empty() && !attached(port); }));
            }
            second.start();
        }
        ASSERT_TRUE(eventually([&] { return dongle.outcome().final_status.has_value(); }));
        ASSERT_TRUE(eventually([&] { return first.ended || second.ended; }));
        std::this_thread::sleep_for(50ms);
        stop.stop = true; // ends the runs that wait for more dongles
        first.join();
        second.join();

        EXPECT_TRUE(dongle.outcome().image_intact);
        EXPECT_EQ(announcements(dongle), 1u);
        const bool first_wrote = first.view.writes > 0;
        const bool second_wrote = second.view.writes > 0;
        EXPECT_NE(first_wrote, second_wrote) << "one writer, and only one";
        const tool_thread& loser = first_wrote ? second : first;
        EXPECT_TRUE(loser.stood_aside()) << "the other run says why it wrote nothing";
        EXPECT_EQ(loser.status, 1);
        EXPECT_EQ((first_wrote ? first : second).status, 0) << "the one that wrote updated the dongle";
        std::filesystem::remove(path);
    }
}

} // namespace
} // namespace zt461k
