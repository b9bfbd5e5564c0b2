// The start of every executable of the tool: the command line as UTF-8, and
// the console and timer prepared for the update. Platform details (wide
// command line, console code page, timer resolution) stay in here.
#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace zt461k {

using tool_body = std::function<int(std::span<const std::string_view> args)>;

// Calls `body` with the arguments after the program name, as UTF-8, and
// returns its result as the exit status.
int tool_entry(int argc, char** argv, const tool_body& body);

} // namespace zt461k
