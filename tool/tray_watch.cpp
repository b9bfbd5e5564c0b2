/*
 * Decides which locations are due for an update. A location is returned by poll() when first seen,
 * then held as served until ended() was called for it and it has been absent for enough polls in a
 * row.
 */
#include "tray_watch.h"

#include <algorithm>

namespace zt461k {

std::vector<std::string> tray_watch::poll(const std::set<std::string>& present)
{
    for (auto at = served_.begin(); at != served_.end();) {
        place& p = at->second;
        if (!p.running) {
            // A sighting resets the count: with a limit of 15, 14 absences and one sighting start
            // again from 0. Running updates are not counted, so a restart during one does not look
            // like a departure.
            p.absent_polls = present.contains(at->first) ? 0 : p.absent_polls + 1;
            if (p.absent_polls >= departure_polls_) {
                at = served_.erase(at);
                continue;
            }
        }
        ++at;
    }
    std::vector<std::string> arrived;
    for (const std::string& location : present) {
        if (served_.contains(location))
            continue;
        served_[location].running = true;
        arrived.push_back(location);
    }
    return arrived;
}

void tray_watch::ended(const std::string& location)
{
    const auto at = served_.find(location);
    if (at == served_.end())
        return;
    at->second.running = false;
    at->second.absent_polls = 0;
}

std::size_t tray_watch::running() const
{
    return static_cast<std::size_t>(
        std::count_if(served_.begin(), served_.end(), [](const auto& entry) { return entry.second.running; }));
}

} // namespace zt461k
