// The tool's only configuration: the image path and the dongle's normal USB IDs.
#pragma once

#include "option_table.h"
#include "update_options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt461k {

// Held exactly as typed (or as the default) until they are used; the
// update's own options, and what only the command line decides.
struct settings : update_options {
    bool list = false;        // list the attached dongles' interfaces instead of updating
    bool no_progress = false; // no progress line, even on a terminal
    bool all = false;         // update every attached dongle side by side
    std::string report{};     // where each update's record is appended; empty: nowhere
    std::string trace{};      // where the run's reports and events are recorded; empty: nowhere
    std::string log{};        // the folder of each dongle's transcript; empty: none
};

struct command_line {
    enum class outcome { run, help, version, usage_error };
    outcome result = outcome::run;
    settings values;
    std::string error; // what was wrong, for usage_error
};

// `args` excludes the program name. Long options may be shortened to any
// unambiguous prefix and take their value after "=" or as the next argument;
// the last of repeated options wins.
command_line parse_command_line(std::span<const std::string_view> args);

// The tool's options, each setting its part of `into`; a front end may add
// rows of its own and parse the whole command line once.
std::vector<option_row> tool_options(command_line& into);

std::string usage_text(std::string_view program);
std::string help_text(std::string_view program);
// "PROGRAM VERSION", the version being the project's.
std::string version_text(std::string_view program);

// Reads --timeout's seconds: digits with up to three decimals, more than 0.
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text);

} // namespace zt461k
