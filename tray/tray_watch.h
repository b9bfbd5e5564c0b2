// The production line's watcher (--all --wait): from the dongles attached at
// each poll, which to start. A dongle is started once it is whole: its
// interfaces the same at two polls in a row, since a dongle that is still
// being enumerated may not show its update interface yet. It is updated once
// per plug-in: after its update has ended its location is passed over until
// the dongle has left it, unless the update failed before anything was
// written to the dongle, which is tried again, up to `attempts` times in all.
// A dongle restarts at the end of its update (into its bootloader and back),
// so it has left only once its location has stayed empty for
// `departure_polls` polls in a row.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace zt461k {

class tray_watch {
public:
    tray_watch(std::size_t departure_polls, std::size_t attempts)
        : departure_polls_(departure_polls), attempts_(attempts)
    {
    }

    // One poll: `present` maps each location attached now to its interfaces.
    // Returns the locations to start now, in the order of their names, and
    // counts them as running.
    std::vector<std::string> poll(const std::map<std::string, std::string>& present);

    // The update of the dongle at `location` has ended; `untouched`: it failed
    // before anything was written to the dongle.
    void ended(const std::string& location, bool untouched);

    std::size_t running() const;

    // The locations whose dongles were found to have left at the last poll.
    const std::vector<std::string>& left() const { return left_; }

    // Which attempt on the dongle now at `location` the latest start was: 1
    // for its first, 0 for a location never started.
    std::size_t attempt(const std::string& location) const;

private:
    struct place {
        bool running = false;
        bool retry = false;
        std::size_t attempts = 0;
        std::size_t absent_polls = 0; // since its update ended
    };

    std::size_t departure_polls_;
    std::size_t attempts_;
    std::map<std::string, place> served_;         // running, or ended and not yet left
    std::map<std::string, std::string> previous_; // what the previous poll saw
    std::vector<std::string> left_;
};

} // namespace zt461k
