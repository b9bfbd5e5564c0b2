// The tool's own update run against each scenario of the emulated dongle:
// what the dongle saw and concluded, and the line the tool ended on.
#include "demo_image.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "scenarios.h"
#include "sleeper.h"
#include "support/unique_name.h"
#include "tool_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zt461k {
namespace {

// No sleep is real: each one, cut to 1 ms, waits until the dongle's answers
// due by its end have been delivered, so that a wait's next look sees them
// however busy the machine is.
class delivered_pauses final : public sleeper {
public:
    // Keeps only a reference, so the port must outlive this object.
    explicit delivered_pauses(emulated_hid_port& port) : port_(port) {}
    void sleep_for(std::chrono::microseconds d) override
    {
        // A pause of 500 ms is cut to 1 ms, while one of 200 us keeps its length. The template
        // argument is spelled out because the two durations have different types, which std::min
        // cannot reconcile by itself.
        port_.wait_until_delivered(emu::clock::now() +
                                   std::min<std::chrono::microseconds>(d, std::chrono::milliseconds(1)));
    }

private:
    emulated_hid_port& port_;
};

// Puts the image on disk for as long as the object lives, because the tool takes its image as a
// path.
class temp_image {
public:
    // The unique name keeps tests that run at the same time from overwriting each other's image.
    explicit temp_image(const std::vector<std::uint8_t>& bytes)
        : path_(std::filesystem::temp_directory_path() / (testing::unique_name("zt461k-emulator-tool-run") + ".bin"))
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before anyone opens it. Binary mode stops Windows from changing
        // newline bytes in the image.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~temp_image() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Holds its contents by value, so a result can still be examined after the dongle, the port and
// the image file of its run are gone.
struct run_result {
    int status;
    std::vector<std::string> lines;
    emu::dongle_outcome outcome;
    std::vector<emu::received_report> received;

    std::size_t count(std::string_view line) const
    {
        // Counts lines that are equal as a whole: "Rx data req offset=0x0" does not match a line
        // that ends in 0x100.
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

run_result run(const std::string& scenario, link_model link = link_model::instant)
{
    // The name must be a listed scenario, as the pointer is used unchecked. A size of 0 means that
    // the scenario has no size of its own and gets the default demo image.
    const std::size_t size = emu::find_scenario(scenario)->image_size;
    const auto image = emu::make_demo_image(size != 0 ? size : emu::demo_image_size);
    const temp_image file(image);
    emu::dongle_model dongle(emu::scenario(scenario, image, 3));
    transcript_writer out;
    transcript_writer err;
    // Must stay a named variable: the argument list holds only a view of this text, which has to
    // remain valid while the tool runs.
    const std::string option = "--ota_file=" + file.path();
    const std::vector<std::string_view> args = {option};
    int status = 0;
    {
        // The port and the pauses live in an inner block, so the port is gone before the dongle's
        // outcome and record are read. The pauses refer to the port and therefore come after it.
        emulated_hid_port port(dongle, link);
        delivered_pauses sleep(port);
        status = run_tool("zt461k-ota-sim", args, tool_context{port, out, err, sleep});
    }
    return {status, out.lines(), dongle.outcome(), dongle.received()};
}

TEST(ToolAgainstEmulator, ScenariosThatEndInSuccess)
{
    struct success_case {
        const char* scenario;
        // What sets this scenario apart, checked in addition to the signs of success that the loop
        // expects from each case.
        std::function<void(const run_result&)> check;
    };
    const auto all_on = [](std::size_t index) {
        // Captures the index by value, because the returned check runs long after the outer call
        // has ended.
        return [index](const run_result& r) {
            for (const auto& rec : r.received)
                EXPECT_EQ(rec.interface_index, index);
        };
    };
    // An image of 20 blocks has its last one at 19 * 256 = 0x1300, where the reverse order starts,
    // and 0x1400 is the first offset past its end. The late bootloader is found at the 31st
    // attempt, hence 30 lines that report no device.
    const std::vector<success_case> cases = {
        {"success", [](const run_result& r) { EXPECT_EQ(r.outcome.blocks_served, 20u); }},
        {"already-in-bootloader", [](const run_result& r) { EXPECT_EQ(r.count("Device no found"), 1u); }},
        {"decoy-interface", all_on(1)},
        {"two-update-interfaces", all_on(0)},
        {"reverse-order",
         [](const run_result& r) {
             const auto first = std::find_if(r.lines.begin(), r.lines.end(),
                                             [](const std::string& l) { return l.starts_with("Rx data req"); });
             // Guards the dereference below. A failed ASSERT leaves only this lambda, and the loop
             // then goes on to the next scenario.
             ASSERT_NE(first, r.lines.end());
             EXPECT_EQ(*first, "Rx data req offset=0x1300");
         }},
        {"random-order", [](const run_result& r) { EXPECT_EQ(r.outcome.blocks_served, 23u); }},
        {"stray-0x81", [](const run_result& r) { EXPECT_EQ(r.count("Rx data req offset=0x0"), 1u); }},
        {"checksum-error-before-identity", [](const run_result& r) { EXPECT_EQ(r.count("rx checksum error"), 2u); }},
        {"malformed-frames", [](const run_result& r) { EXPECT_EQ(r.count("rx checksum error"), 3u); }},
        {"request-past-end", [](const run_result& r) { EXPECT_EQ(r.count("Rx data req offset=0x1400"), 1u); }},
        {"late-bootloader", [](const run_result& r) { EXPECT_EQ(r.count("Device no found"), 30u); }},
        {"large-image", [](const run_result& r) { EXPECT_EQ(r.outcome.blocks_served, 513u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const run_result r = run(c.scenario);
        // back() needs at least one line. A failure here ends the whole test, so the scenarios
        // after it do not run.
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back(), "OTA Success!");
        EXPECT_EQ(r.status, 0);
        // The dongle's own verdict, so success does not rest on the tool's last line alone.
        EXPECT_TRUE(r.outcome.image_intact);
        EXPECT_EQ(r.outcome.final_status, 1);
        c.check(r);
    }
}

TEST(ToolAgainstEmulator, ScenariosThatDoNot)
{
    struct failure_case {
        const char* scenario;
        // Null where the last line is not fixed, as when the dongle disconnects in mid-transfer.
        const char* last_line;
        // Whether the dongle received the switch command, not whether it obeyed:
        // ignores-enter-update has true here although it stays in application mode.
        bool switched;
        // Whether the tool got as far as announcing the image. Together with the field before, it
        // shows at which stage the run stopped.
        bool announced;
    };
    const std::vector<failure_case> cases = {
        {"identity-mismatch-app", "read_device_info fail", false, false},
        {"identity-mismatch-boot", "read_device_info fail", true, false},
        {"no-answer-identity", "read_device_info fail", false, false},
        {"ignores-enter-update", "Device no found", true, false},
        {"no-bootloader", "Device no found", true, false},
        {"image-refused", "Image error rsp=0x3", true, true},
        {"wrong-size-field", "Image error rsp=0x20", true, true},
        {"no-answer-image-info", "no rsp", true, true},
        {"error-status", "OTA Error=0x5", true, true},
        {"disconnect-mid-transfer", nullptr, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const run_result r = run(c.scenario);
        ASSERT_FALSE(r.lines.empty());
        if (c.last_line != nullptr) {
            EXPECT_EQ(r.lines.back(), c.last_line);
        }
        // Looks through all the lines, so a success message is also caught in the case that leaves
        // the last line open.
        EXPECT_EQ(r.count("OTA Success!"), 0u);
        EXPECT_FALSE(r.outcome.image_intact);
        EXPECT_EQ(r.outcome.enter_update_received, c.switched);
        EXPECT_EQ(r.outcome.image_info_received, c.announced);
    }
}

TEST(ToolAgainstEmulator, AnUpdateOverUsbFullSpeedTiming)
{
    // The other tests here use run()'s default, the instant link. This one sends the same kind of
    // transfer through the 1 ms frame grid, to show that the update does not depend on immediate
    // delivery.
    const run_result r = run("random-order", link_model::usb_full_speed);
    EXPECT_EQ(r.lines.back(), "OTA Success!");
    EXPECT_TRUE(r.outcome.image_intact);
}

} // namespace
} // namespace zt461k
