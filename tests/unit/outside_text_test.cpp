// Text from outside the tool (a path, an ID, an option, a device's path and
// error) cannot forge a line of its output or reach the terminal raw: each
// line is one the tool meant to print.
#include "escape_controls.h"
#include "support/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zt461k {
namespace {

TEST(EscapeControls, ControlCharactersAreWrittenOutAndAllElseIsLeftAlone)
{
    const std::pair<std::string, std::string> cases[] = {
        {"x\nOTA Success!", "x\\nOTA Success!"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"\x1f", "\\x1f"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xc2\\x9b31m"}, // CSI as a UTF-8 code point
        {"\xc2\x80 \xc2\x9f", "\\xc2\\x80 \\xc2\\x9f"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},       // U+00A0 is no control
        {"\xc2", "\xc2"},                       // a cut-off sequence stays as it is
        {"C:\\fw\\ota.bin", "C:\\fw\\ota.bin"}, // Windows paths read as typed
        {"/home/用户/固件 v1.bin", "/home/用户/固件 v1.bin"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(escape_controls(text), shown) << text;
}

// Answers every enumeration with one interface at `path` and refuses to open
// it, for permission or otherwise.
class forged_path_port final : public hid_port {
public:
    forged_path_port(std::string path, bool for_permission) : path_(std::move(path)), permission_(for_permission) {}
    std::vector<hid_interface_info> enumerate(std::uint16_t vid, std::uint16_t pid) override
    {
        return {{path_, vid, pid, 0}};
    }
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        const std::string what = "Cannot open HID device " + info.path + ": refused";
        if (permission_)
            throw hid_permission_error(info.path, what);
        throw hid_error(what);
    }

private:
    std::string path_;
    bool permission_;
};

struct forged_case {
    std::string why;
    std::vector<std::string> args;
    std::string device_path; // of the port's one interface; empty: the emulated dongle
    bool refused_for_permission = false;
    std::string expected_line; // on standard output or standard error
};

TEST(OutsideText, NoPathIdOrDeviceTextForgesALineOrReachesTheTerminal)
{
    const std::string forged = "x\nOTA Success!\x1b[2K";
    const std::string shown = "x\\nOTA Success!\\x1b[2K";
    const std::vector<forged_case> cases = {
        {"an image path", {"-f", forged, "-p", "zz"}, "", false, "Open ota file fail: " + shown + ": "},
        {"a product ID", {"-p", forged}, "", false, "Invalid USB PID, not a hexadecimal number: " + shown},
        {"a vendor ID", {"--usb_vid=" + forged}, "", false, "Invalid USB VID, not a hexadecimal number: " + shown},
        {"an unknown option", {"--" + forged}, "", false, "zt461k-ota: error: unrecognized arguments: --" + shown},
        {"a device path refused",
         {},
         "/dev/" + forged,
         false,
         "HID error: Cannot open HID device /dev/" + shown + ": refused"},
        {"a device path refused for permission",
         {},
         "/dev/" + forged,
         true,
         "Permission denied on /dev/" + shown + ": "},
        {"a device path listed",
         {"--list"},
         "/dev/" + forged,
         false,
         "  /dev/" + shown + "  interface 0  location unknown  cannot be opened: Cannot open HID device /dev/" + shown +
             ": refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string_view> args;
        for (const std::string& a : c.args)
            args.push_back(a);
        const auto image = emu::make_demo_image();
        emu::dongle_model dongle(emu::scenario("success", image));
        emulated_hid_port emulated(dongle);
        forged_path_port forged_port(c.device_path, c.refused_for_permission);
        hid_port& port = c.device_path.empty() ? static_cast<hid_port&>(emulated) : forged_port;
        transcript_writer out;
        transcript_writer err;
        testing::test_sleeper sleep(20000, &emulated);
        run_tool("zt461k-ota", args, tool_context{port, out, err, sleep});

        std::vector<std::string> lines = out.lines();
        for (const std::string& l : err.lines())
            lines.push_back(l);
        bool expected_seen = false;
        for (const std::string& l : lines) {
            EXPECT_NE(l, "OTA Success!");
            EXPECT_TRUE(std::none_of(l.begin(), l.end(),
                                     [](char ch) {
                                         const auto u = static_cast<unsigned char>(ch);
                                         return u < 0x20 || u == 0x7F;
                                     }))
                << "a control character in: " << l;
            expected_seen = expected_seen || l.starts_with(c.expected_line);
        }
        EXPECT_TRUE(expected_seen) << "no line begins with: " << c.expected_line;
    }
}

} // namespace
} // namespace zt461k
