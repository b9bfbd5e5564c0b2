/*
 * Decides at each poll which locations to start, with a record for each one from its start until
 * its dongle has left. A poll first drops the records of departed dongles, then starts locations
 * by comparing `present` with the previous poll, which it replaces last. The caller has to report
 * each end through ended(), since a running record is neither dropped nor started again.
 */
#include "tray_watch.h"

#include <algorithm>

namespace zt461k {

std::vector<std::string> tray_watch::poll(const std::map<std::string, std::string>& present)
{
    left_.clear();
    for (auto at = served_.begin(); at != served_.end();) {
        place& p = at->second;
        if (!p.running) {
            // One poll that sees the location sets the count back to 0, so only empty polls in a
            // row add up.
            p.absent_polls = present.contains(at->first) ? 0 : p.absent_polls + 1;
            if (p.absent_polls >= departure_polls_) {
                left_.push_back(at->first);
                at = served_.erase(at);
                continue;
            }
        }
        ++at;
    }
    std::vector<std::string> starting;
    for (const auto& [location, interfaces] : present) {
        const auto before = previous_.find(location);
        if (before == previous_.end() || before->second != interfaces)
            continue; // not whole yet, or changing
        auto served = served_.find(location);
        if (served != served_.end() && (served->second.running || !served->second.retry))
            continue;
        // A retry finds its old record here and goes on counting its attempts; a new location gets
        // a fresh one.
        place& p = served_[location];
        p.running = true;
        p.retry = false;
        ++p.attempts;
        starting.push_back(location);
    }
    previous_ = present;
    return starting;
}

void tray_watch::ended(const std::string& location, bool untouched)
{
    const auto at = served_.find(location);
    if (at == served_.end())
        return;
    at->second.running = false;
    at->second.retry = untouched && at->second.attempts < attempts_;
    at->second.absent_polls = 0;
}

std::size_t tray_watch::attempt(const std::string& location) const
{
    const auto at = served_.find(location);
    return at == served_.end() ? 0 : at->second.attempts;
}

std::size_t tray_watch::running() const
{
    return static_cast<std::size_t>(
        std::count_if(served_.begin(), served_.end(), [](const auto& entry) { return entry.second.running; }));
}

} // namespace zt461k
