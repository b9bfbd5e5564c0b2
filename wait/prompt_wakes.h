// A hint to the system's scheduler that the calling thread runs only briefly
// each time it wakes, so that it may run the moment its answer is there even
// while every core is busy with other work.
#pragma once

namespace zt461k {

// The slice asked for: the least that Linux grants.
inline constexpr unsigned long long prompt_wake_slice_ns = 100'000;

// On Linux 6.12 and later: a short time slice for the calling thread (and the
// threads it starts from then on), which lets it preempt longer-running work
// when it wakes. Its policy and nice value stay as they are; a thread under
// any policy but the normal one is left alone. Elsewhere, and where the
// system refuses, nothing happens.
void ask_for_prompt_wakes();

} // namespace zt461k
