// poll() up to a moment, to the microsecond: a paced report is due at a frame
// boundary, and poll()'s timeout in whole milliseconds, rounded up so as not to
// end early, would hold it most of a frame longer.
#pragma once

#include "dongle_model.h"

#include <optional>
#include <poll.h>
#include <vector>

namespace zt461k::uhid {

// As poll(): the number of descriptors with events, 0 once `until` has come
// (at once when it has passed; never without one), -1 on an error (errno).
int poll_until(std::vector<pollfd>& fds, std::optional<emu::clock::time_point> until);

// Keeps the earlier of `due` and `candidate` in `due`.
void earliest(std::optional<emu::clock::time_point>& due, emu::clock::time_point candidate);

} // namespace zt461k::uhid
