// The Windows backend against the HID devices that are really there. Wine
// lists virtual devices of its own (VID 0x845E: PID 0x0001 a mouse, 0x0002 a
// keyboard, neither with output reports); on another machine the tests that
// need them are skipped.
#include "hid_port.h"
#include "platform_hid_port.h"
#include "support/update_run.h"
#include "windows_handle.h"
#include "windows_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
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
    for (const auto& info : mice) {
        EXPECT_EQ(info.location, "") << info.path;
        EXPECT_FALSE(info.location_pending) << info.path << ": no port is an answer, not a walk that failed";
    }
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
    } catch (const zt461k::hid_open_refused&) {
        ADD_FAILURE() << "an absent interface taken for one the system refuses";
    } catch (const zt461k::hid_node_gone& e) {
        EXPECT_NE(std::string(e.what()).find(absent.path), std::string::npos) << e.what();
    } catch (const zt461k::hid_error& e) {
        ADD_FAILURE() << "an absent interface not told as gone: " << e.what();
    }
}

// Wine refuses no HID open (it enforces no sharing mode on HID devices), so
// the refusal is made where the system decides it: CreateFileW on a path that
// exists but cannot be had for reading and writing.
class refused_path {
public:
    // A file that another handle holds without sharing: "being used by
    // another process", the answer for a collection held exclusively.
    static refused_path held() { return refused_path(L"held.bin", false); }
    // A folder cannot be opened as a file: "Access is denied", the answer
    // Windows gives for the keyboards and mice it keeps for itself.
    static refused_path folder() { return refused_path(L"folder", true); }

    ~refused_path()
    {
        holder_.reset();
        if (is_folder_)
            RemoveDirectoryW(path_.c_str());
        else
            DeleteFileW(path_.c_str());
    }
    refused_path(const refused_path&) = delete;
    refused_path& operator=(const refused_path&) = delete;

    zt461k::hid_interface_info info(std::uint16_t vid = 0x145f, std::uint16_t pid = 0x2f3) const
    {
        return {zt461k::utf8_from_wide(path_), vid, pid, -1};
    }

private:
    refused_path(const wchar_t* name, bool is_folder) : is_folder_(is_folder)
    {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        path_ = std::wstring(temp) + L"zt461k-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
        if (is_folder_) {
            CreateDirectoryW(path_.c_str(), nullptr);
        } else {
            holder_.emplace(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY, nullptr));
            EXPECT_TRUE(static_cast<bool>(*holder_)) << "cannot make " << info().path;
        }
    }

    std::wstring path_;
    bool is_folder_;
    std::optional<zt461k::unique_handle> holder_;
};

TEST(windows_hid_port, a_refused_open_is_a_refusal_with_the_systems_reason)
{
    const auto port = zt461k::make_platform_hid_port();
    const struct {
        const char* why;
        refused_path path;
        std::string reason;
    } cases[] = {
        {"held without sharing", refused_path::held(), "(error 32)"},
        {"access denied", refused_path::folder(), "(error 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto info = c.path.info();
        try {
            port->open(info);
            ADD_FAILURE() << "opened " << info.path;
        } catch (const zt461k::hid_open_refused& e) {
            EXPECT_EQ(e.node(), info.path);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
        }
    }
}

// The emulated dongle's interfaces with a path that the system refuses listed
// first, in both modes, as Windows lists a dongle's keyboard collection
// before its vendor collection: at the dongle's location, as a collection of
// the same USB device is.
class held_first_port final : public zt461k::hid_port {
public:
    held_first_port(zt461k::hid_port& system, zt461k::hid_port& dongle) : system_(system), dongle_(dongle) {}

    std::vector<zt461k::hid_interface_info> enumerate(std::uint16_t vid, std::uint16_t pid) override
    {
        auto found = dongle_.enumerate(vid, pid);
        if (!found.empty()) {
            zt461k::hid_interface_info held = held_.info(vid, pid);
            held.location = found.front().location;
            found.insert(found.begin(), held);
        }
        return found;
    }

    std::unique_ptr<zt461k::hid_handle> open(const zt461k::hid_interface_info& info) override
    {
        if (info.path == held_.info().path) {
            ++refused_opens;
            return system_.open(info);
        }
        return dongle_.open(info);
    }

    int refused_opens = 0;

private:
    zt461k::hid_port& system_;
    zt461k::hid_port& dongle_;
    const refused_path held_ = refused_path::held();
};

TEST(windows_hid_port, an_update_passes_over_an_interface_the_system_refuses)
{
    const auto image = zt461k::emu::make_demo_image();
    zt461k::emu::dongle_model dongle(zt461k::emu::scenario("success", image));
    zt461k::emulated_hid_port emulated(dongle);
    const auto system = zt461k::make_platform_hid_port();
    held_first_port port(*system, emulated);

    const auto path = zt461k::testing::write_image_file(image);
    const std::string path_text = path.string();
    const std::vector<std::string_view> args = {"-f", path_text};
    zt461k::transcript_writer out;
    zt461k::transcript_writer err;
    zt461k::testing::test_sleeper sleep(20000, &emulated);
    const int status = zt461k::run_tool("zt461k-ota", args, zt461k::tool_context{port, out, err, sleep});
    std::filesystem::remove(path);

    EXPECT_EQ(status, 0);
    ASSERT_FALSE(out.lines().empty());
    EXPECT_EQ(out.lines().back(), "OTA Success!");
    EXPECT_TRUE(dongle.outcome().image_intact);
    EXPECT_EQ(port.refused_opens, 2) << "tried once in each mode";
}

} // namespace
