// The command line of zt461k-virtual-dongle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zt461k::uhid {

struct dongle_options {
    std::string scenario = "success";
    std::optional<std::string> image_file; // the image to expect; the demo image when absent
    std::optional<std::size_t> image_size; // size of the demo image, instead of the scenario's
    std::optional<std::string> write_image;
    std::uint16_t vid = 0x145f;
    std::uint16_t pid = 0x2f3;
    std::uint32_t seed = 1;
    std::chrono::milliseconds reenumerate_delay{0};
    std::chrono::milliseconds unplug_gap{0}; // between the removal of one interface and the next
    std::string phys;                        // the port the host sees it plugged into; empty: one of its own
    // A USB device through configfs on this device controller (empty: the
    // first one) instead of uhid devices.
    std::optional<std::string> usb_controller;
    bool pace = false; // one report per 1 ms frame on each endpoint
};

struct parsed_dongle_options {
    enum class outcome { run, help, list, usage_error };
    outcome result = outcome::run;
    dongle_options values;
    std::string error;
};

// `args` excludes the program name. Long options answer to unique prefixes;
// values come after "=" or as the next argument.
parsed_dongle_options parse_dongle_options(std::span<const std::string_view> args);

std::string dongle_help_text(std::string_view program);

} // namespace zt461k::uhid
