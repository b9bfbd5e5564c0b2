/*
 * Checks rules for HID output on Windows on fixed data, with no device opened: which report IDs a
 * list of output capabilities declares, how a report is stretched to the length an interface
 * takes, and which interface number a device path carries. The tests share no state and can run in
 * any order.
 */
#include "hid_port.h"
#include "support/case_name.h"
#include "windows_hid_caps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zt461k::output_cap;

struct ids_case {
    const char* why;
    // An entry is a report ID followed by its data index: {0x4F, 3} is a field of report 0x4F at
    // index 3.
    std::vector<output_cap> caps;
    std::vector<std::uint8_t> ids;
};

class output_report_ids_test : public testing::TestWithParam<ids_case> {};

TEST_P(output_report_ids_test, lists_distinct_ids_in_descriptor_order)
{
    const auto& c = GetParam();
    EXPECT_EQ(zt461k::output_report_ids(c.caps), c.ids) << c.why;
}

// The data index sets the order and repeats of an ID are dropped: {0x4F, 3}, {0x4F, 4}, {0x01, 0}
// sorts to 0x01, 0x4F, 0x4F and gives 0x01, 0x4F. The last case needs a stable order, or 0x03
// could come before 0x07.
INSTANTIATE_TEST_SUITE_P(
    caps, output_report_ids_test,
    testing::Values(ids_case{"no output capabilities: no output reports", {}, {}},
                    ids_case{"the dongle's update interface", {{0x4F, 0}, {0x50, 1}}, {0x4F, 0x50}},
                    ids_case{"values listed before buttons still read in data index order",
                             {{0x4F, 3}, {0x4F, 4}, {0x01, 0}},
                             {0x01, 0x4F}},
                    ids_case{"several fields of one report count once", {{0x4F, 0}, {0x4F, 1}, {0x4F, 2}}, {0x4F}},
                    ids_case{"an interface without report IDs declares report 0", {{0x00, 0}, {0x00, 1}}, {0x00}},
                    ids_case{"equal data indices keep the order given", {{0x07, 5}, {0x03, 5}}, {0x07, 0x03}}),
    zt461k::testing::named_by_why());

TEST(padded_output_report, fills_the_interface_length_with_zeros_after_the_report)
{
    // Filled with a non-zero byte so that the zero added at index 64 can be told from report data.
    std::vector<std::uint8_t> report(64, 0xAB);
    report[0] = 0x4F;

    EXPECT_EQ(zt461k::padded_output_report(report, 64), report) << "exactly the report size: unchanged";

    const auto padded = zt461k::padded_output_report(report, 65);
    ASSERT_EQ(padded.size(), 65u);
    EXPECT_EQ(std::vector<std::uint8_t>(padded.begin(), padded.begin() + 64), report);
    EXPECT_EQ(padded[64], 0);
}

TEST(padded_output_report, refuses_an_interface_with_shorter_output_reports)
{
    const std::vector<std::uint8_t> report(64, 0x4F);
    // 63 is one byte short of the report, the closest length that must still be refused.
    for (const std::size_t length : {std::size_t{0}, std::size_t{9}, std::size_t{63}}) {
        try {
            zt461k::padded_output_report(report, length);
            ADD_FAILURE() << "accepted output reports of " << length << " bytes";
        } catch (const zt461k::hid_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(std::to_string(length) + " bytes"), std::string::npos) << text;
            EXPECT_NE(text.find("64"), std::string::npos) << text;
        }
    }
}

TEST(interface_number_from_path, reads_the_usb_interface_from_the_path)
{
    // Two hex digits after mi_ make the number, in either letter case, so MI_0A is 10. Without
    // them the answer is -1, which cannot be mistaken for interface 0.
    const struct {
        const char* path;
        int number;
    } cases[] = {
        {R"(\\?\hid#vid_145f&pid_02f3&mi_01#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", 1},
        {R"(\\?\HID#VID_145F&PID_02F3&MI_0A&COL02#7&1a2b&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})", 10},
        {R"(\\?\hid#vid_3206&pid_0001#6&2e3f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", -1},
        {"&mi_", -1},  // cut short: no digits to read
        {"&mi_0", -1}, // one digit is not a number
        {"&mi_zz#", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zt461k::interface_number_from_path(c.path), c.number) << c.path;
}

} // namespace
