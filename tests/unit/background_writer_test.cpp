// The trace's and the logs' writer: appends never wait on a sink that is
// stalled, the bytes come out whole and in order once it takes them again,
// the first failure is kept and nothing is handed over after it, and the end
// writes everything that is left.
#include "background_writer.h"
#include "support/gated_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace zt461k {
namespace {

using namespace std::chrono_literals;

std::string record(int i)
{
    return "record " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '.') + "\n";
}

TEST(BackgroundWriter, AppendsGoOnWhileTheSinkIsStalledAndComeOutWholeAndInOrder)
{
    testing::gated_sink gate;
    std::string expected;
    {
        background_writer writer(gate.sink(), 1ms);
        writer.append(record(0));
        expected += record(0);
        ASSERT_TRUE(gate.entered());
        // Far more than one chunk while the first write is held: none of
        // these may wait for it.
        auto appends = std::async(std::launch::async, [&] {
            std::string more;
            for (int i = 1; i < 20000; ++i) {
                writer.append(record(i));
                more += record(i);
            }
            return more;
        });
        ASSERT_EQ(appends.wait_for(120s), std::future_status::ready) << "an append waited on the stalled sink";
        expected += appends.get();
        EXPECT_EQ(writer.error(), "");
        gate.open();
        writer.flush();
        EXPECT_EQ(gate.taken(), expected);
        writer.append("last\n");
        expected += "last\n";
    } // the end writes what is left
    EXPECT_EQ(gate.taken(), expected);
}

TEST(BackgroundWriter, KeepsTheFirstFailureAndHandsNothingOverAfterIt)
{
    testing::gated_sink gate;
    gate.fail_after_ = 1;
    gate.open();
    background_writer writer(gate.sink(), 1ms);
    writer.append("one\n");
    writer.flush();
    EXPECT_EQ(writer.error(), "No space left on device");
    writer.append("two\n");
    writer.flush();
    EXPECT_EQ(gate.calls(), 1u);
    EXPECT_EQ(gate.taken(), "one\n");
    EXPECT_EQ(writer.error(), "No space left on device");
}

// What a killed run leaves: a record is written without a flush or the end,
// within the delay (waited for here with a wide margin).
TEST(BackgroundWriter, WritesARecordWithinItsDelayWithoutBeingAsked)
{
    testing::gated_sink gate;
    gate.open();
    background_writer writer(gate.sink(), file_write_delay);
    writer.append("soon\n");
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (gate.taken().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(gate.taken(), "soon\n");
}

} // namespace
} // namespace zt461k
