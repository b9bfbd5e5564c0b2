// The tool's own trace (--trace) read back as the session it recorded: the
// devices from the events (enumerations, opens, output reports,
// disconnections), the reports from the USBPcap records.
#pragma once

#include "capture_packet.h"

#include <span>

namespace zt461k::replay {

session_reading session_from_trace(std::span<const capture_packet> packets);

} // namespace zt461k::replay
