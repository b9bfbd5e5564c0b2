// The emulated HID backend: what the tool relies on from any backend.
#include "demo_image.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "frame_layer.h"
#include "scenarios.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace zt461k {
namespace {

using namespace std::chrono_literals;

// Begins with the dongle already in its bootloader, so a test can open an update interface without
// sending the enter command first. The interfaces given replace those of the scenario.
emu::dongle_config boot_dongle(std::vector<emu::interface_config> interfaces = {emu::interface_config{}})
{
    emu::dongle_config c = emu::scenario("already-in-bootloader", emu::make_demo_image(1000));
    c.boot_interfaces = std::move(interfaces);
    return c;
}

// Gives null when no bootloader interface is listed. The dongles made by boot_dongle are listed
// from the start.
std::unique_ptr<hid_handle> open_first(hid_port& port)
{
    const auto found = port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID);
    return found.empty() ? nullptr : port.open(found.front());
}

TEST(EmulatedPort, ListsTheConfiguredNumberOfDistinctOutputReportsWithTheUpdateReportSecond)
{
    // The number of reports and the ids expected for it. With two or more, 0x4F stays second and
    // the extra one goes behind it.
    const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> cases = {
        {0, {}}, {1, {0x01}}, {2, {0x01, 0x4F}}, {3, {0x01, 0x4F, 0x02}}};
    for (const auto& [count, ids] : cases) {
        SCOPED_TRACE(count);
        emu::dongle_model dongle(boot_dongle({emu::interface_config{count, true}}));
        emulated_hid_port port(dongle);
        EXPECT_EQ(open_first(port)->output_reports(), ids);
    }
}

TEST(EmulatedPort, EnumeratesOnlyMatchingIdsAndRefusesStaleOrUnknownPaths)
{
    emu::dongle_model dongle(emu::scenario("two-update-interfaces", emu::make_demo_image(1000)));
    emulated_hid_port port(dongle);
    EXPECT_TRUE(port.enumerate(0x145f, 0x2f4).empty());
    const auto app = port.enumerate(0x145f, 0x2f3);
    ASSERT_EQ(app.size(), 2u);
    EXPECT_EQ(app[1].interface_number, 1);
    EXPECT_NE(app[0].path, app[1].path);

    // The ids are right, but there is no interface 7; the next path does not have the port's form
    // at all. Both must fail as hid_error, not open something close.
    EXPECT_THROW(port.open({"emulated:0:7", 0x145f, 0x2f3, 7}), hid_error);
    EXPECT_THROW(port.open({"nonsense", 0x145f, 0x2f3, 0}), hid_error);

    // The command restarts the dongle into its bootloader, so the entries in app are out of date
    // from here on. The handle is a temporary and closes at the end of the statement.
    port.open(app[0])->write(build_report(APP_OTA_CMD_ENTER_OTA, {}));
    EXPECT_THROW(port.open(app[1]), hid_error) << "the application has gone";
    EXPECT_EQ(port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).size(), 2u);
}

// Reports reach the callback on the backend's own thread, one at a time and
// in the order the dongle sent them.
TEST(EmulatedPort, DeliversOnItsOwnThreadInOrder)
{
    for (const link_model link : {link_model::instant, link_model::usb_full_speed}) {
        SCOPED_TRACE(link == link_model::instant ? "instant" : "usb full speed");
        emu::dongle_config config = boot_dongle();
        // Two broken reports go out ahead of the first good request, so the order can be checked
        // over reports of different kinds.
        config.faults.malformed_before_first_request = {emu::malformed_kind::zero_length,
                                                        emu::malformed_kind::length_past_report};
        emu::dongle_model dongle(std::move(config));
        emulated_hid_port port(dongle, link);
        auto handle = open_first(port);

        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::uint8_t> commands_and_lengths;
        std::set<std::thread::id> threads;
        std::atomic<int> inside{0};
        bool overlapped = false;
        // fetch_add returns the value before the addition, so anything but 0 means another call is
        // still inside. It has to be done before the lock is taken: the lock would make
        // overlapping calls wait for each other and hide them.
        handle->set_input_callback([&](std::span<const std::uint8_t> r) {
            overlapped |= inside.fetch_add(1) != 0;
            std::this_thread::sleep_for(200us); // give a second delivery the chance to overlap
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            commands_and_lengths.push_back(r[3]);
            commands_and_lengths.push_back(r[4]);
            inside.fetch_sub(1);
            done.notify_one();
        });
        // The same call that boot_dongle builds its scenario from. Some of the bytes sent below
        // are taken from the image, so the two have to be changed together.
        const auto image = emu::make_demo_image(1000);
        const std::vector<std::uint8_t> info = {image[48], image[49], image[50], image[51], 0,         0x80,
                                                0,         0,         image[25], image[26], image[27], image[28]};
        handle->write(build_report(APP_OTA_CMD_OTA_IMAGE_INFO, info));

        std::unique_lock lock(mutex);
        // Eight values are four reports, a command and a length from each. The predicate is tested
        // before waiting, so reports that arrived before the lock was taken are not missed. The
        // lock stays held for the checks below, which read what the callback writes.
        ASSERT_TRUE(done.wait_for(lock, 5s, [&] { return commands_and_lengths.size() == 8; }));
        // In turn: the answer to the image info (0x81, length 5), the broken report of length 0,
        // the one claiming 200, and the first good request with length 9.
        EXPECT_EQ(commands_and_lengths, (std::vector<std::uint8_t>{0x81, 5, 0x02, 0, 0x02, 200, 0x02, 9}));
        EXPECT_EQ(threads.size(), 1u);
        // The one delivering thread is not the thread that called write.
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
        EXPECT_FALSE(overlapped);
    }
}

TEST(EmulatedPort, ClosingAHandleWaitsForACallbackInProgressAndEndsDelivery)
{
    emu::dongle_model dongle(boot_dongle());
    emulated_hid_port port(dongle);
    auto handle = open_first(port);
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    // finished is set only at the end of a call, so a close that did not wait for the first one
    // would find it still false. The 30 ms make that window wide enough to hit.
    handle->set_input_callback([&](std::span<const std::uint8_t>) {
        ++calls;
        started = true;
        std::this_thread::sleep_for(30ms);
        finished = true;
    });
    // Fifty answers at 30 ms each would take 1.5 s, so plenty are still queued when the handle is
    // closed.
    for (int i = 0; i < 50; ++i)
        handle->write(build_report(APP_OTA_CMD_GET_DEVICE_INFO, {}));
    // The close has to meet a callback in progress; without this wait it could come before the
    // first delivery.
    while (!started)
        std::this_thread::yield();
    handle.reset();
    EXPECT_TRUE(finished) << "the destructor returned while the callback was still running";
    const int after_close = calls;
    // Longer than one callback, so a delivery that went on after the close would show in the
    // count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, after_close);
    EXPECT_LT(after_close, 50) << "queued reports are not delivered after the close";
}

TEST(EmulatedPort, AHandleMayOutliveItsPort)
{
    // The model stays outside the inner block: only the port goes away before the handle is used,
    // not the dongle behind it.
    emu::dongle_model dongle(boot_dongle());
    std::unique_ptr<hid_handle> handle;
    {
        emulated_hid_port port(dongle);
        handle = open_first(port);
    }
    std::atomic<bool> answered{false};
    handle->set_input_callback([&](std::span<const std::uint8_t>) { answered = true; });
    handle->write(build_report(APP_OTA_CMD_GET_DEVICE_INFO, {}));
    // Gives the answer about five seconds at the least, and stops as soon as it is there.
    for (int i = 0; i < 5000 && !answered; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(answered);
    // The end of the port is not a dongle pulled out, so the handle must not report one.
    EXPECT_FALSE(handle->disconnected());
}

// A tray: every dongle at a location of its own, kept through its restart,
// and one pulled out is gone for its handles as a real one is.
TEST(EmulatedPort, EachDongleOfATrayIsListedAtItsOwnLocation)
{
    const auto image = emu::make_demo_image(1000);
    emu::dongle_model first(emu::scenario("success", image));
    emu::dongle_model second(emu::scenario("two-update-interfaces", image));
    emu::dongle_model waiting(emu::scenario("already-in-bootloader", image));
    emulated_hid_port port;
    port.plug(first, "hub-1.1");
    port.plug(second, "hub-1.2");
    port.plug(waiting, "hub-1.3");
    EXPECT_THROW(port.plug(first, "hub-1.2"), std::invalid_argument) << "one dongle per location";

    // Gives one entry for each interface, not for each dongle, which is why "hub-1.2" with its two
    // update interfaces appears twice.
    const auto locations = [&](std::uint16_t vid, std::uint16_t pid) {
        std::vector<std::string> found;
        for (const auto& info : port.enumerate(vid, pid))
            found.push_back(info.location);
        return found;
    };
    EXPECT_EQ(locations(0x145f, 0x2f3), (std::vector<std::string>{"hub-1.1", "hub-1.2", "hub-1.2"}));
    EXPECT_EQ(locations(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID), std::vector<std::string>{"hub-1.3"});

    const auto app = port.enumerate(0x145f, 0x2f3);
    // app[0] belongs to the dongle at "hub-1.1"; app[1] and app[2] are the two interfaces of the
    // one at "hub-1.2". Only the first dongle restarts, and the second must not see the command.
    port.open(app[0])->write(build_report(APP_OTA_CMD_ENTER_OTA, {}));
    EXPECT_EQ(locations(0x145f, 0x2f3), (std::vector<std::string>{"hub-1.2", "hub-1.2"}));
    EXPECT_EQ(locations(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID), (std::vector<std::string>{"hub-1.1", "hub-1.3"}))
        << "the restarted dongle's bootloader is where the dongle was";
    EXPECT_TRUE(first.outcome().enter_update_received);
    EXPECT_FALSE(second.outcome().enter_update_received);

    auto held = port.open(app[1]);
    port.unplug("hub-1.2");
    EXPECT_TRUE(held->disconnected());
    EXPECT_THROW(held->write(build_report(APP_OTA_CMD_GET_DEVICE_INFO, {})), hid_error);
    // app[2] was listed but never opened: a path from before the unplugging is as dead as the open
    // handle.
    EXPECT_THROW(port.open(app[2]), hid_error);
    EXPECT_TRUE(locations(0x145f, 0x2f3).empty());
    port.unplug("hub-1.2"); // nothing there any more: nothing happens

    emu::dongle_model replacement(emu::scenario("success", image));
    port.plug(replacement, "hub-1.2");
    EXPECT_EQ(locations(0x145f, 0x2f3), std::vector<std::string>{"hub-1.2"});
    // Location and ids are the same as before, so the path has to tell one dongle plugged in there
    // from the next. Otherwise an update begun on the old dongle could go on with the new one.
    EXPECT_THROW(port.open(app[1]), hid_error) << "a path of the dongle pulled out never opens its successor";
}

TEST(EmulatedPort, ASingleDongleHasTheFirstLocationOfATray)
{
    emu::dongle_model dongle(boot_dongle());
    emulated_hid_port port(dongle);
    const auto found = port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID);
    ASSERT_EQ(found.size(), 1u);
    // The constructor that takes a dongle plugs it in at number 1; numbering does not start at 0.
    EXPECT_EQ(found[0].location, emulated_location(1));
    EXPECT_EQ(emulated_location(1), "emu-1");
    EXPECT_EQ(emulated_location(12), "emu-12");
}

} // namespace
} // namespace zt461k
