// The scheduler hint of the update's threads: a short slice where the kernel
// keeps one, and never a change of policy or nice value. Only Linux has it;
// elsewhere the hint does nothing and there is nothing to test.
#include "prompt_wakes.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <cstdint>
#include <cstdio>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)
using namespace zt461k;

struct thread_sched {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

thread_sched calling_thread_sched()
{
    thread_sched attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0)
        ADD_FAILURE() << "sched_getattr failed";
    return attr;
}

// Linux 6.12 and later keep a normal thread's slice and report it; earlier
// ones report 0.
bool kernel_keeps_slices()
{
    utsname name{};
    int major = 0;
    int minor = 0;
    return ::uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 12));
}

// Runs `body` on a thread of its own, which the test may change at will.
template <typename Body> void on_own_thread(Body body)
{
    std::thread(body).join();
}

struct start_case {
    const char* name;
    int nice;
    int policy;
    bool slice_expected;
};

TEST(PromptWakes, ShortSliceForNormalThreadsOnlyAndPolicyAndNiceKept)
{
    const std::uint64_t slice = kernel_keeps_slices() ? prompt_wake_slice_ns : 0;
    const start_case cases[] = {
        {"normal", 0, SCHED_OTHER, true},
        {"normal, nice 5", 5, SCHED_OTHER, true},
        {"batch", 0, SCHED_BATCH, false},
        {"idle", 0, SCHED_IDLE, false},
    };
    for (const start_case& c : cases) {
        on_own_thread([&] {
            if (c.nice != 0) {
                ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), c.nice), 0);
            }
            const sched_param param{};
            ASSERT_EQ(::sched_setscheduler(0, c.policy, &param), 0);
            const std::uint64_t before = calling_thread_sched().runtime;

            ask_for_prompt_wakes();

            const thread_sched after = calling_thread_sched();
            EXPECT_EQ(after.policy, static_cast<std::uint32_t>(c.policy)) << c.name;
            EXPECT_EQ(after.nice, c.nice) << c.name;
            EXPECT_EQ(after.runtime, c.slice_expected ? slice : before) << c.name;
        });
    }
}

TEST(PromptWakes, ThreadsStartedAfterwardsHaveTheSliceToo)
{
    if (!kernel_keeps_slices())
        GTEST_SKIP() << "this kernel keeps no slice for normal threads";
    on_own_thread([] {
        ask_for_prompt_wakes();
        on_own_thread([] { EXPECT_EQ(calling_thread_sched().runtime, prompt_wake_slice_ns); });
    });
    // The kernel's own slice, which is longer.
    on_own_thread(
        [] { EXPECT_GT(calling_thread_sched().runtime, prompt_wake_slice_ns) << "a thread that did not ask"; });
}
#endif

} // namespace
