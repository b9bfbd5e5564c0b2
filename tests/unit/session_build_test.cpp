// Nothing escapes one dongle's update, not even a failure while its session
// is being built: the update's very first allocation is refused here, and the
// update ends with its line and status 1 as after any other failure.
#include "demo_image.h"
#include "dongle_model.h"
#include "dongle_update.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "scenarios.h"
#include "support/update_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>

namespace {

// The allocation on this thread to refuse, counted from the arming; 0: none.
thread_local long refuse_at = 0;
// Moves only while a refusal is armed, and must be set to 0 with each arming. Being per thread, it
// leaves out what other threads allocate.
thread_local long counted = 0;

// Serves the four replaced forms of operator new. With refuse_at 1 and counted 0, the first call
// counts to 1 and is refused, and the second goes through.
void* allocate(std::size_t size)
{
    if (refuse_at != 0 && ++counted == refuse_at) {
        // Disarmed before the throw, so that the code handling the failure can allocate again.
        refuse_at = 0;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for a lack of memory, so one byte is asked for
    // instead.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

// Replaces the operator for the whole program, so allocations made inside the standard library are
// counted as well.
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
// This form must not throw: a refusal reaches its caller as a null pointer.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
// All forms of delete go to free, because all forms of new above take their memory from malloc.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace zt461k {
namespace {

TEST(SessionBuild, AnAllocationRefusedAsTheUpdateBeginsEndsItWithALine)
{
    const std::vector<std::uint8_t> image = emu::make_demo_image();
    const auto path = testing::write_image_file(image);
    emu::dongle_model dongle(emu::scenario("success", image));
    emulated_hid_port port(dongle);
    transcript_writer out;
    testing::test_sleeper sleep(20000, &port);
    update_options values;
    values.ota_file = path.string();
    dongle_job job;
    job.program = "zt461k-ota";
    // Built before the arming, like the other arguments, so that the first allocation counted is
    // the update's own.
    const image_reader reader = read_image_file;

    dongle_outcome_record r;
    counted = 0;
    refuse_at = 1;
    try {
        r = run_dongle_update(port, out, sleep, values, reader, job);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "escaped the update: " << e.what();
    }
    // Disarms in case nothing was refused, or the checks below could meet the refusal themselves.
    refuse_at = 0;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.last_line, "Unexpected error: std::bad_alloc");
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Unexpected error: std::bad_alloc"});
    EXPECT_TRUE(dongle.received().empty());

    // Uses the same port, options and job, so the failed build must have left nothing behind that
    // stops a later update.
    const dongle_outcome_record again = run_dongle_update(port, out, sleep, values, reader, job);
    EXPECT_EQ(again.exit_status, 0) << "the next update, with memory to spare, runs whole";
    std::filesystem::remove(path);
}

} // namespace
} // namespace zt461k
