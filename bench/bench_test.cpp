/*
 * Checks the two calculations that the benchmark's figures rest on: the link floor for each link
 * model, and the text form in which a child's result reaches its parent. The floor test compares
 * exact durations, as the floor comes from a model and not from a clock. The result test encodes a
 * filled-in result, decodes it and compares the fields it set, then offers lines that must be
 * refused.
 */
#include "bench_case.h"
#include "demo_image.h"
#include "link_floor.h"

#include <gtest/gtest.h>

namespace zt461k::bench {
namespace {

using std::chrono::milliseconds;

// The text in `why` is shown with a failure, so that it names the case.
struct floor_case {
    const char* why;
    std::size_t image_size;
    std::size_t blocks;
};

// The image information goes out in the last nanosecond of a frame, its
// answer and the first request take a frame each, then every block costs
// five host frames and one device frame.
TEST(LinkFloor, FollowsTheFramesOfTheUsbModelAndIsZeroOnTheInstantLink)
{
    // 5000 / 256 is 19.5, so the second case needs 20 blocks.
    const floor_case cases[] = {
        {"a single block", 256, 1},
        {"a partial last block is still a whole block", 5000, 20},
        {"the smallest benchmark image", 64 * 1024, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto image = emu::make_demo_image(c.image_size);

        const link_floor usb = compute_link_floor(image, link_model::usb_full_speed);
        EXPECT_TRUE(usb.succeeded);
        EXPECT_EQ(usb.blocks, c.blocks);
        EXPECT_EQ(usb.per_block, milliseconds(6));
        // For 20 blocks this is 1 ns + 2 ms + 120 ms.
        EXPECT_EQ(usb.transfer,
                  std::chrono::nanoseconds(1) + milliseconds(2) + milliseconds(6) * static_cast<int>(c.blocks));

        const link_floor instant = compute_link_floor(image, link_model::instant);
        EXPECT_TRUE(instant.succeeded);
        // The blocks are counted even though they take no time.
        EXPECT_EQ(instant.blocks, c.blocks);
        EXPECT_EQ(instant.transfer, emu::clock::duration::zero());
    }
}

TEST(CaseResult, SurvivesTheTripFromChildToParentAndRejectsOtherLines)
{
    case_result r;
    r.status = 0;
    r.image_intact = true;
    r.blocks = 4096;
    // More digits than default stream output keeps, so an encoding that rounds would fail the
    // comparison below.
    r.transfer_s = 24.765123456789;
    r.main_cpu_s = 0.8;
    r.polls = 4101;
    r.reaction_max_us = 2889.125;
    r.late_gaps = 114;
    r.excess_s = 0.186;
    r.run_s = 26.774;
    r.slowest_work_cpu_us = -1; // the last field: a value that is not measured

    const auto back = decode_result(encode_result(r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->status, 0);
    EXPECT_TRUE(back->image_intact);
    EXPECT_EQ(back->blocks, 4096u);
    EXPECT_DOUBLE_EQ(back->transfer_s, r.transfer_s);
    EXPECT_DOUBLE_EQ(back->main_cpu_s, r.main_cpu_s);
    EXPECT_EQ(back->polls, 4101);
    EXPECT_DOUBLE_EQ(back->reaction_max_us, r.reaction_max_us);
    EXPECT_EQ(back->late_gaps, 114);
    EXPECT_DOUBLE_EQ(back->excess_s, r.excess_s);
    EXPECT_DOUBLE_EQ(back->run_s, r.run_s);
    EXPECT_DOUBLE_EQ(back->slowest_work_cpu_us, -1);

    // An ordinary line of the tool and a result cut short must both be refused, or the parent
    // would report figures that were never measured.
    EXPECT_FALSE(decode_result("Search OTA device"));
    EXPECT_FALSE(decode_result("result 0 1"));
}

} // namespace
} // namespace zt461k::bench
