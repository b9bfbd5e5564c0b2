// The production line's watcher (--all --wait): from the locations attached at
// each poll, which dongles to start. A dongle is updated once per plug-in:
// after its update has ended, whatever its outcome, its location is passed
// over until the dongle has left it. A dongle restarts at the end of its
// update (into its bootloader and back), so it has left only once its
// location has stayed empty for `departure_polls` polls in a row.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zt461k {

class tray_watch {
public:
    explicit tray_watch(std::size_t departure_polls) : departure_polls_(departure_polls) {}

    // One poll: `present` holds the locations attached now. Returns the ones
    // to start now, in the order of their names, and counts them as running.
    std::vector<std::string> poll(const std::set<std::string>& present);

    // The update of the dongle at `location` has ended.
    void ended(const std::string& location);

    std::size_t running() const;

private:
    struct place {
        bool running = false;
        std::size_t absent_polls = 0; // since its update ended
    };

    std::size_t departure_polls_;
    std::map<std::string, place> served_; // running or ended and not yet left
};

} // namespace zt461k
