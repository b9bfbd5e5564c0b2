// The tool's only configuration: the image path and the dongle's normal USB IDs.
#pragma once

#include "option_table.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt461k {

// Held exactly as typed (or as the default) until they are used.
struct settings {
    std::string ota_file = "C:/Users/kilda/APP_QD5874Dongle_V010f_ota.bin";
    std::string usb_pid = "0x2f3";
    std::string usb_vid = "0x145f";
    // Flags: options without a value.
    bool list = false;        // list the attached dongles' interfaces instead of updating
    bool wait = false;        // wait for a dongle to be attached before the update
    bool no_progress = false; // no progress line, even on a terminal
    bool all = false;         // update every attached dongle side by side
    std::string port{};       // only the dongle plugged in at this location; empty: wherever it is
    std::optional<std::chrono::milliseconds> timeout{}; // a dongle's update ends after this long; none: no limit
    std::string report{};                               // where each update's record is appended; empty: nowhere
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

// Reads a USB ID as a base-16 number, with or without 0x/0X. No range check:
// a value wider than 16 bits is kept (saturated, never wrapped into one that
// fits) for the caller to refuse.
std::optional<std::uint64_t> parse_hex_id(std::string_view text);

} // namespace zt461k
