// The options zt461k-ota-sim adds to the tool's command line. The sim parses
// the whole command line once, with the tool's options and its own.
#pragma once

#include "command_line.h"
#include "emulated_port.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt461k::emu {

// The demo image is built in memory, twice (the tool's copy and the
// dongle's): a size well past any real image is a mistake, not a demo.
inline constexpr std::size_t sim_max_image_size = std::size_t{256} << 20;

// How the tray's ports are named: emu-1 ..., or as Linux and Windows name
// the ports of a hub, so that the screen can be seen with names of real length.
enum class location_style { emulated, linux_usb, windows_usb };

// The name of the tray's port `n` (from 1).
std::string sim_location(location_style style, std::size_t n);

struct sim_options {
    std::string scenario = "success";
    bool list_scenarios = false;
    link_model link = link_model::usb_full_speed;
    std::uint32_t seed = 1;
    std::optional<std::size_t> image_size;
    std::chrono::milliseconds reenumerate_delay{500};
    std::size_t dongles = 1; // plugged in at sim_location(locations, 1), (2), ...
    location_style locations = location_style::emulated;
    std::string replay; // a capture to play in place of the emulated dongle; empty: the emulated dongle
    // Each dongle is unplugged this long after its bootloader's final status;
    // none: never.
    std::optional<std::chrono::milliseconds> pull_after;
    // The options of the emulated dongle given on the command line, by name:
    // under --replay there is none, and they mean nothing.
    std::vector<std::string> dongle_options;
};

// The sim's own exit statuses under --replay, beside the tool's 0, 1 and 2:
// the tool wrote what the recorded dongle was not sent (or stopped before the
// record's end), and a file that cannot be replayed.
inline constexpr int sim_replay_diverged = 3;
inline constexpr int sim_replay_unusable = 4;

// A tray for the eye, not a load test.
inline constexpr std::size_t sim_max_dongles = 64;

struct sim_command_line {
    command_line tool; // the tool's settings, or the usage error of the whole line
    sim_options sim;
    bool names_image_file = false; // -f, --ota_file or a prefix of it was given
};

// The sim's options, each taking its value as the next argument or after "=":
// --scenario NAME, --list-scenarios, --link instant|usb-fs, --seed N,
// --image-size N, --reenumerate-delay-ms N, --dongles N,
// --locations emu|linux|windows, --pull-after-ms N, --replay FILE. They answer to their whole names
// only, so that every prefix the tool accepts stays the tool's.
sim_command_line parse_sim_command_line(std::span<const std::string_view> args);

// Lines describing the options above, for --help and --list-scenarios.
std::vector<std::string> sim_option_lines();

} // namespace zt461k::emu
