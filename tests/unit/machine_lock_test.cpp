// One updater per machine: while one run holds the lock, another is refused
// before it opens anything.
#include "machine_lock.h"
#include "support/update_run.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zt461k {
namespace {

// Call it only from a running test: current_test_info() is null outside one. The test's name in
// the tag keeps the tests here from sharing a lock.
std::string test_lock_name()
{
    const std::string tag = std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
#ifdef _WIN32
    return "Local\\zt461k-test-" + tag;
#else
    return (std::filesystem::temp_directory_path() / ("zt461k-test-" + tag + ".lock")).string();
#endif
}

// Lists no device and counts the searches, so a count of 0 shows that a run ended before it looked
// for a dongle.
class counting_port final : public hid_port {
public:
    std::vector<hid_interface_info> enumerate(std::uint16_t, std::uint16_t) override
    {
        ++enumerations;
        return {};
    }
    std::unique_ptr<hid_handle> open(const hid_interface_info&) override { return nullptr; }
    int enumerations = 0;
};

TEST(MachineLock, OneHolderAtATimeAndFreeAgainWhenReleased)
{
    const std::string name = test_lock_name();
    {
        machine_lock first(name);
        ASSERT_EQ(first.result(), machine_lock::state::held) << first.error();
        // Made while the first is still in scope; the lock excludes a second holder even within
        // one process. Both are destroyed at the closing brace, which frees the name for the
        // attempt after it.
        machine_lock second(name);
        EXPECT_EQ(second.result(), machine_lock::state::busy);
    }
    machine_lock again(name);
    EXPECT_EQ(again.result(), machine_lock::state::held) << again.error();
}

TEST(MachineLock, ASecondToolIsRefusedWithOneLineAndOpensNothing)
{
    const std::string name = test_lock_name();
    machine_lock holder(name);
    ASSERT_EQ(holder.result(), machine_lock::state::held);

    counting_port port;
    transcript_writer out;
    transcript_writer err;
    testing::test_sleeper sleep(100);
    tool_context context{port, out, err, sleep};
    context.machine_lock_name = name;
    const std::vector<std::string_view> args = {"-f", "/nonexistent/ota.bin"};

    EXPECT_EQ(run_tool("zt461k-ota", args, context), 1);
    // The whole output is this one line, so nothing about the image path, which does not exist,
    // was written there either.
    EXPECT_EQ(out.lines(), std::vector<std::string>{
                               "Another zt461k-ota is updating a dongle on this machine; run again when it has ended"});
    EXPECT_EQ(port.enumerations, 0);
}

#ifndef _WIN32
TEST(MachineLock, ALockThatCannotBeMadeSaysWhyAndNoUpdateRuns)
{
    // The parent directory does not exist, so the lock file cannot be created. That must give
    // failed, not busy, because no other run holds the lock.
    const std::string name = "/nonexistent-dir/zt461k.lock";
    machine_lock lock(name);
    EXPECT_EQ(lock.result(), machine_lock::state::failed);
    EXPECT_EQ(lock.error(), name + ": No such file or directory");

    counting_port port;
    transcript_writer out;
    transcript_writer err;
    testing::test_sleeper sleep(100);
    tool_context context{port, out, err, sleep};
    context.machine_lock_name = name;
    const std::vector<std::string_view> args = {"-f", "/nonexistent/ota.bin"};
    EXPECT_EQ(run_tool("zt461k-ota", args, context), 1);
    EXPECT_EQ(out.lines(),
              std::vector<std::string>{"Cannot take the update lock " + name + ": No such file or directory"});
    // A lock that cannot be taken stops the run just as a busy one does, before the port is
    // searched.
    EXPECT_EQ(port.enumerations, 0);
}
#endif

} // namespace
} // namespace zt461k
