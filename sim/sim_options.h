// The options zt461k-ota-sim adds to the tool's command line. They are taken
// out first; everything else is the tool's and goes to it unchanged.
#pragma once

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

struct sim_options {
    std::string scenario = "success";
    bool list_scenarios = false;
    link_model link = link_model::usb_full_speed;
    std::uint32_t seed = 1;
    std::optional<std::size_t> image_size;
    std::chrono::milliseconds reenumerate_delay{500};

    std::vector<std::string_view> tool_args; // in their order
    std::string error;                       // why the options are unusable; empty when they are fine
};

// Each option takes its value as the next argument or after "=":
// --scenario NAME, --list-scenarios, --link instant|usb-fs, --seed N,
// --image-size N, --reenumerate-delay-ms N. Only exact names are taken, so
// that every prefix the tool accepts stays the tool's.
sim_options parse_sim_options(std::span<const std::string_view> args);

// Lines describing the options above, for --help and --list-scenarios.
std::vector<std::string> sim_option_lines();

// True when the tool's arguments name an image file (-f, --ota_file or a
// prefix of it), by the tool's own parsing rules.
bool names_image_file(std::span<const std::string_view> tool_args);

} // namespace zt461k::emu
