// The progress line's logic: distinct blocks, the rendered line, and when it
// is drawn, with a clock the test moves.
#include "progress_meter.h"
#include "status_display.h"
#include "terminal_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt461k {
namespace {

using namespace std::chrono_literals;
using time_point = progress_meter::time_point;

// The braces fill progress_state by position, so the parameters keep its order. Distinct and
// served are both plain counts, and the compiler would not notice them swapped.
progress_state state(std::size_t distinct, std::size_t total, std::size_t served,
                     std::chrono::steady_clock::duration elapsed)
{
    return {distinct, total, served, elapsed};
}

TEST(RenderProgress, TheseStatesGiveTheseLines)
{
    struct render_case {
        const char* why;
        progress_state s;
        int columns;
        std::string expected;
    };
    // The rate counts the gaps between blocks, not the blocks: 10 served in 54 ms is 9 * 256 bytes
    // / 0.054 s, or 42.7 KB/s with 1000 bytes to the KB. One block has no gap, hence the dashes.
    // Time left is the missing blocks at that rate: 39999 blocks at 256 bytes a second is 39999 s,
    // or 11:06:39. The full bar has 30 cells, filled rounding down, so 1 of 20 blocks fills one
    // cell.
    const render_case cases[] = {
        {"one block: no rate yet", state(1, 20, 1, 0s), 100,
         "[#.............................]    5 %  1/20 blocks  -- KB/s  --:-- left"},
        {"half way at 166 blocks a second", state(10, 20, 10, 54ms), 100,
         "[###############...............]   50 %  10/20 blocks  42.7 KB/s  0:00 left"},
        {"the percentage is rounded down: 100 % only when every block is there", state(4095, 4096, 4095, 24s), 100,
         "[#############################.]   99 %  4095/4096 blocks  43.7 KB/s  0:00 left"},
        {"repeats count toward the rate, not the share", state(2, 4, 5, 4s), 100,
         "[###############...............]   50 %  2/4 blocks  0.3 KB/s  0:02 left"},
        {"time left past an hour", state(1, 40000, 11, 10s), 100,
         "[..............................]    0 %  1/40000 blocks  0.3 KB/s  11:06:39 left"},
        {"complete", state(20, 20, 20, 114ms), 100,
         "[##############################]  100 %  20/20 blocks  42.7 KB/s  0:00 left"},
        {"a narrow terminal gets a shorter bar, the last column free", state(10, 20, 10, 54ms), 60,
         "[#######.......]   50 %  10/20 blocks  42.7 KB/s  0:00 left"},
        {"narrower still: no bar, then the tail cut", state(10, 20, 10, 54ms), 30, " 50 %  10/20 blocks  42.7 KB/"},
    };
    for (const auto& c : cases) {
        const std::string line = render_progress(c.s, c.columns);
        EXPECT_EQ(line, c.expected) << c.why;
        // Strictly less, so that the last column stays free. At 60 columns the bar shrinks to 14
        // cells and the line has 59 characters; at 30 the cut leaves 29. The text is plain ASCII,
        // so its bytes are its columns.
        EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns)) << c.why;
    }
}

// Distinct blocks drive the share and served requests the rate, so a repeat or a bad offset must
// raise only the second.
TEST(ProgressMeter, CountsEachBlockOnceInAnyOrder)
{
    struct count_case {
        const char* why;
        std::vector<std::uint32_t> offsets;
        std::size_t distinct;
        std::size_t served;
    };
    // Valid offsets are 0x000 to 0x300 in steps of 0x100. 0x400 equals the image size and is the
    // first one past the end.
    const std::size_t image = 4 * 256; // four blocks
    const count_case cases[] = {
        {"in order", {0x000, 0x100, 0x200, 0x300}, 4, 4},
        {"from the last to the first", {0x300, 0x200, 0x100, 0x000}, 4, 4},
        {"a block asked for again counts once", {0x000, 0x100, 0x100, 0x000, 0x200}, 3, 5},
        {"a request past the end is no block of the image", {0x000, 0x400, 0x10000}, 1, 3},
        {"an offset inside a block is none of its blocks", {0x080}, 0, 1},
    };
    for (const auto& c : cases) {
        // A new meter for each case, since its counts add up over calls.
        progress_meter meter;
        time_point now{};
        for (const std::uint32_t offset : c.offsets)
            meter.block_served(offset, image, now += 10ms);
        EXPECT_EQ(meter.state().distinct, c.distinct) << c.why;
        EXPECT_EQ(meter.state().served, c.served) << c.why;
        EXPECT_EQ(meter.state().total, 4u) << c.why;
        // Elapsed runs from the first request to the last, so n requests 10 ms apart give n - 1
        // steps: five requests are 40 ms, and a single one is zero. Repeats and requests outside
        // the image move it too.
        EXPECT_EQ(meter.state().elapsed, 10ms * static_cast<int>(c.offsets.size() - 1)) << c.why;
    }
}

TEST(ProgressMeter, DrawsTheFirstBlockTheLastAndOtherwiseAtMostTenTimesASecond)
{
    struct step {
        std::chrono::milliseconds at;
        std::uint32_t offset;
        bool drawn;
        const char* why;
    };
    // The steps build on each other, so their order matters. The 100 ms count from the last
    // drawing, not from the last request: after the drawing at 160 ms, 170 ms is too soon and 260
    // ms is just enough.
    const step steps[] = {
        {0ms, 0x000, true, "the first block"},
        {50ms, 0x100, false, "50 ms after the last drawing"},
        {99ms, 0x200, false, "just short of 100 ms"},
        {100ms, 0x300, true, "100 ms after"},
        {150ms, 0x300, false, "a repeat soon after"},
        {160ms, 0x400, true, "the block that completes the image, however soon"},
        {170ms, 0x400, false, "a repeat after completion waits its turn"},
        {260ms, 0x000, true, "and is drawn again 100 ms after"},
    };
    progress_meter meter;
    for (const auto& s : steps)
        EXPECT_EQ(meter.block_served(s.offset, 5 * 256, time_point{} + s.at), s.drawn) << s.why;
}

// Keeps a copy of each text, in order, because a string_view need not outlive the call. An empty
// entry is the line being taken away.
class recording_display final : public status_display {
public:
    void show_status(std::string_view text) override { shown.emplace_back(text); }
    int columns() const override { return 80; }
    std::vector<std::string> shown;
};

TEST(TerminalProgress, DrawsWhatTheMeterSaysAndTakesTheLineAwayAtTheEnd)
{
    recording_display display;
    time_point now{};
    {
        // The clock reads now by reference, so moving the variable moves the meter's time without
        // any waiting.
        terminal_progress progress(display, [&now] { return now; });
        progress.block_served(0x000, 3 * 256);
        now += 10ms;
        progress.block_served(0x100, 3 * 256); // too soon to draw
        now += 10ms;
        progress.block_served(0x200, 3 * 256);
        // Drawn at 0 ms as the first block and at 20 ms as the completing one; the request at 10
        // ms leaves nothing. An assertion, because the next lines index both entries.
        ASSERT_EQ(display.shown.size(), 2u);
        EXPECT_NE(display.shown[0].find("  1/3 blocks"), std::string::npos) << display.shown[0];
        EXPECT_NE(display.shown[1].find("100 %  3/3 blocks"), std::string::npos) << display.shown[1];
        progress.finish();
        EXPECT_EQ(display.shown.back(), "");
        progress.finish(); // once gone it stays gone
        EXPECT_EQ(display.shown.size(), 3u);
    }
    // The destructor has run by now. After an explicit finish it must not clear the line a second
    // time.
    EXPECT_EQ(display.shown.size(), 3u) << "nothing more to take away";

    // Here finish is not called, so only the destructor can take the line away.
    recording_display cut_short;
    {
        terminal_progress progress(cut_short, [&now] { return now; });
        progress.block_served(0x000, 3 * 256);
    }
    EXPECT_EQ(cut_short.shown.back(), "") << "a transfer that ended early leaves no line behind";
}

} // namespace
} // namespace zt461k
