// What every front end of the tool shares: the command line, the update
// sequence, and the mapping of their outcomes to the exit status.
#pragma once

#include "command_line.h"

#include <functional>
#include <span>
#include <string_view>

namespace zt461k {

class hid_port;
class line_writer;
class sleeper;

// Exit status 2 with a usage message on `err` for a command line that cannot
// be parsed; 0 after --help; otherwise the update's status, or 1 with a line
// on `out` when the platform's HID layer failed.
int run_tool(std::string_view program, std::span<const std::string_view> args, hid_port& port, line_writer& out,
             line_writer& err, sleeper& sleep);

} // namespace zt461k
