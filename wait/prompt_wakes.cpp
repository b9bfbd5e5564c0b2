#include "prompt_wakes.h"

#if defined(__linux__)
#include <cstdint>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zt461k {

#if defined(__linux__)
namespace {

// The kernel's struct sched_attr as first published (48 bytes), declared here
// since C libraries differ in whether they declare it.
struct sched_attributes {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
};
static_assert(sizeof(sched_attributes) == 48);

constexpr std::uint64_t sched_flag_reset_on_fork = 0x01;

} // namespace
#endif

void ask_for_prompt_wakes()
{
#if defined(__linux__)
    // Since Linux 6.12 a normal thread's sched_runtime is the length of its
    // slice, and a thread with a shorter one may preempt on waking; it needs
    // no privilege, as neither the weight nor the policy changes. Earlier
    // kernels ignore it for normal threads.
    sched_attributes attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER)
        return;
    attr.size = sizeof attr;
    attr.sched_flags &= sched_flag_reset_on_fork;
    attr.sched_runtime = prompt_wake_slice_ns;
    attr.sched_deadline = 0;
    attr.sched_period = 0;
    (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

} // namespace zt461k
