// The Windows backend against the HID devices that are really there. Wine
// lists virtual devices of its own (VID 0x845E: PID 0x0001 a mouse, 0x0002 a
// keyboard, neither with output reports); on another machine the tests that
// need them are skipped.
#include "hid_port.h"
#include "platform_hid_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint16_t wine_vid = 0x845E;
constexpr std::uint16_t wine_mouse_pid = 0x0001;

TEST(windows_hid_port, lists_only_interfaces_with_exactly_the_given_ids)
{
    const auto port = zt461k::make_platform_hid_port();
    EXPECT_TRUE(port->enumerate(0x7FF1, 0x7FF2).empty());

    const auto mice = port->enumerate(wine_vid, wine_mouse_pid);
    if (mice.empty())
        GTEST_SKIP() << "no Wine mouse on this machine";
    std::vector<std::string> paths;
    for (const auto& info : mice) {
        paths.push_back(info.path);
        EXPECT_EQ(info.vendor_id, wine_vid);
        EXPECT_EQ(info.product_id, wine_mouse_pid);
        EXPECT_NE(info.path.find("vid_845e&pid_0001"), std::string::npos) << info.path;
    }
    std::vector<std::string> again;
    for (const auto& info : port->enumerate(wine_vid, wine_mouse_pid))
        again.push_back(info.path);
    EXPECT_EQ(again, paths) << "the order is not stable";
}

// Wine's HID bus answers no location and hangs its devices under no USB node:
// where a Wine device is plugged in is unknown.
TEST(windows_hid_port, a_device_off_the_usb_tree_has_no_location)
{
    const auto port = zt461k::make_platform_hid_port();
    const auto mice = port->enumerate(wine_vid, wine_mouse_pid);
    if (mice.empty())
        GTEST_SKIP() << "no Wine mouse on this machine";
    for (const auto& info : mice)
        EXPECT_EQ(info.location, "") << info.path;
}

TEST(windows_hid_port, an_interface_without_output_reports_opens_but_refuses_writes)
{
    const auto port = zt461k::make_platform_hid_port();
    const auto mice = port->enumerate(wine_vid, wine_mouse_pid);
    if (mice.empty())
        GTEST_SKIP() << "no Wine mouse on this machine";

    auto handle = port->open(mice.front());
    EXPECT_TRUE(handle->output_reports().empty());
    EXPECT_FALSE(handle->disconnected());
    const std::vector<std::uint8_t> report(64, 0x4F);
    try {
        handle->write(report);
        ADD_FAILURE() << "a 64-byte report went to an interface without output reports";
    } catch (const zt461k::hid_error& e) {
        EXPECT_NE(std::string(e.what()).find("0 bytes"), std::string::npos) << e.what();
    }
    // Closing with a read pending (the mouse never moves) must not hang.
    handle.reset();
}

TEST(windows_hid_port, an_absent_interface_fails_to_open_with_its_path_in_the_message)
{
    const auto port = zt461k::make_platform_hid_port();
    const zt461k::hid_interface_info absent{
        R"(\\?\hid#vid_7ff1&pid_7ff2#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030})", 0x7FF1, 0x7FF2, -1};
    try {
        port->open(absent);
        ADD_FAILURE() << "opened an interface that does not exist";
    } catch (const zt461k::hid_error& e) {
        EXPECT_NE(std::string(e.what()).find(absent.path), std::string::npos) << e.what();
    }
}

} // namespace
