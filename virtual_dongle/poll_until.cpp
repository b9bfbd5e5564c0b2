/*
 * Waits on descriptors until an optional deadline, and merges several deadlines into the earliest
 * one.
 */
#include "poll_until.h"

#include <algorithm>
#include <ctime>

namespace zt461k::uhid {

int poll_until(std::vector<pollfd>& fds, std::optional<emu::clock::time_point> until)
{
    if (!until)
        return ::ppoll(fds.data(), fds.size(), nullptr, nullptr);
    // A deadline already past becomes a zero timeout, since ppoll() rejects a negative one.
    const auto left = std::max(*until - emu::clock::now(), emu::clock::duration::zero());
    // Splits the wait for timespec: 1.25 s becomes 1 s and 250000000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    return ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
}

void earliest(std::optional<emu::clock::time_point>& due, emu::clock::time_point candidate)
{
    if (!due || candidate < *due)
        due = candidate;
}

} // namespace zt461k::uhid
