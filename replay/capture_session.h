// The recorded session in a capture file's packets, whichever kind it is:
// the tool's own trace (its events on an interface of their own), or a USB
// capture of a dongle that the system made. Either must hold the update
// protocol's reports, or it is a capture of something else.
#pragma once

#include "capture_packet.h"

#include <span>

namespace zt461k::replay {

session_reading session_from_capture(std::span<const capture_packet> packets);

} // namespace zt461k::replay
