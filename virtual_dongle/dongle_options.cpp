#include "dongle_options.h"

#include "command_line.h"
#include "scenarios.h"

#include <charconv>
#include <limits>

namespace zt461k::uhid {

namespace {

template <typename T> std::optional<T> parse_decimal(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::uint16_t> parse_usb_id(std::string_view text)
{
    const auto value = parse_hex_id(text);
    if (!value || *value > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

} // namespace

parsed_dongle_options parse_dongle_options(std::span<const std::string_view> args)
{
    parsed_dongle_options parsed;
    dongle_options& o = parsed.values;
    const auto fail = [&parsed](std::string message) {
        parsed.result = parsed_dongle_options::outcome::usage_error;
        parsed.error = std::move(message);
        return parsed;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "-h" || name == "--help") {
            parsed.result = parsed_dongle_options::outcome::help;
            return parsed;
        }
        if (name == "--list-scenarios") {
            parsed.result = parsed_dongle_options::outcome::list;
            return parsed;
        }
        if (!value) {
            if (i + 1 >= args.size())
                return fail("option " + std::string(name) + " needs a value");
            value = args[++i];
        }
        const std::string_view v = *value;

        if (name == "--scenario" || name == "-s") {
            if (emu::find_scenario(v) == nullptr)
                return fail("unknown scenario: " + std::string(v));
            o.scenario = v;
        } else if (name == "--ota_file" || name == "-f") {
            o.image_file = std::string(v);
        } else if (name == "--image-size") {
            o.image_size = parse_decimal<std::size_t>(v);
            if (!o.image_size)
                return fail("not a size in bytes: " + std::string(v));
        } else if (name == "--write-image") {
            o.write_image = std::string(v);
        } else if (name == "--usb_vid" || name == "-v") {
            const auto id = parse_usb_id(v);
            if (!id)
                return fail("not a 16-bit hexadecimal ID: " + std::string(v));
            o.vid = *id;
        } else if (name == "--usb_pid" || name == "-p") {
            const auto id = parse_usb_id(v);
            if (!id)
                return fail("not a 16-bit hexadecimal ID: " + std::string(v));
            o.pid = *id;
        } else if (name == "--seed") {
            const auto seed = parse_decimal<std::uint32_t>(v);
            if (!seed)
                return fail("not a seed: " + std::string(v));
            o.seed = *seed;
        } else if (name == "--reenumerate-delay-ms") {
            const auto ms = parse_decimal<std::uint32_t>(v);
            if (!ms)
                return fail("not a delay in milliseconds: " + std::string(v));
            o.reenumerate_delay = std::chrono::milliseconds(*ms);
        } else if (name == "--unplug-gap-ms") {
            const auto ms = parse_decimal<std::uint32_t>(v);
            if (!ms)
                return fail("not a delay in milliseconds: " + std::string(v));
            o.unplug_gap = std::chrono::milliseconds(*ms);
        } else {
            return fail("unknown option: " + std::string(name));
        }
    }
    if (o.image_file && o.image_size)
        return fail("-f and --image-size exclude each other");
    return parsed;
}

std::string dongle_help_text(std::string_view program)
{
    std::string text = "usage: " + std::string(program) + " [options]\n";
    text += "An emulated update dongle as a kernel HID device (needs /dev/uhid, usually root).\n"
            "It ends after the host has read the final status and closed the device, or on\n"
            "SIGINT/SIGTERM; exit status 0 only if a complete, intact update arrived.\n"
            "  -s, --scenario NAME        behaviour (default success; see --list-scenarios)\n"
            "  -f, --ota_file PATH        the image to expect (default: the built-in demo image)\n"
            "      --image-size BYTES     size of the demo image\n"
            "      --write-image PATH     write the image the dongle expects and end\n"
            "  -v, --usb_vid HEX          vendor ID in application mode (default 0x145f)\n"
            "  -p, --usb_pid HEX          product ID in application mode (default 0x2f3)\n"
            "      --seed N               seed of the random request orders (default 1)\n"
            "      --reenumerate-delay-ms MS  time from the switch command to the bootloader\n"
            "      --unplug-gap-ms MS     time between removing one interface and the next\n"
            "      --list-scenarios       list the scenarios and end\n"
            "  -h, --help                 this text\n";
    return text;
}

} // namespace zt461k::uhid
