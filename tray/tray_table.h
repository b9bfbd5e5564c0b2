// The station's screen on a terminal (--all): one row per port, each telling
// what the dongle there is at, and under --wait a tally of the shift. Pure
// logic: the rows as text for a width.
#pragma once

#include "progress_meter.h"

#include <chrono>
#include <string>
#include <vector>

namespace zt461k {

enum class port_stage { waiting, identity, switching, bootloader, transfer, done, failed, unplugged };

struct port_row {
    std::string location;
    port_stage stage = port_stage::waiting;
    progress_state progress; // transfer
    std::string verdict;     // failed: the update's last line
    double seconds = 0;      // done, failed: the update's time
    std::string log;         // failed: the name of the update's log file, if any
};

// The rows, in the order given, each at most `columns` - 1 characters (the
// last column stays free, so that the terminal never wraps a row). The ports
// are shortened from the left to one width, keeping their ends, which tell
// ports of one hub apart. `station`: a finished dongle is to be unplugged.
// `colour`: done and failed are coloured.
std::vector<std::string> render_tray_table(const std::vector<port_row>& rows, int columns, bool station, bool colour);

// "3 updated, 1 failed, 42 per hour", cut to `columns` - 1 characters.
std::string render_tray_tally(std::size_t updated, std::size_t failed, std::chrono::steady_clock::duration since_start,
                              int columns);

} // namespace zt461k
