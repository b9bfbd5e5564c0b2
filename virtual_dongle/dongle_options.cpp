/*
 * Turns the argument list into dongle options and an outcome: run, help, list or usage error. A
 * table gives each option its name, its form and a small function that checks the value and stores
 * it straight into the result, and parse_options() walks the arguments against that table. Rules
 * that concern two options together are tested after the walk, when it no longer matters which
 * came first. The help text is written by hand beside the table, so a changed option or default
 * has to be changed in both.
 */
#include "dongle_options.h"

#include "hex_form.h"
#include "option_table.h"
#include "scenarios.h"

#include <charconv>
#include <limits>

namespace zt461k::uhid {

namespace {

// Leaves room for the suffix: 48 characters and the six of "/input" make 54, so nine of the 63
// bytes remain for the number.
constexpr std::size_t max_phys_length = 48;

// Takes the text only if all of it is a number that fits T: "12ms" stops at the "m" and is
// refused, as are empty text, a leading space or "+", and 4294967296 for a 32-bit T. For an
// unsigned T, "-1" is refused too.
template <typename T> std::optional<T> parse_decimal(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The range is tested before the cast, which would otherwise cut 0x10000 down to 0 and take it as
// a valid ID.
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
    // An alias into the result, so what the rows store is already in place when `parsed` is
    // returned, including values taken before a usage error.
    dongle_options& o = parsed.values;
    using outcome = parsed_dongle_options::outcome;
    using verdict = std::optional<std::string>;
    // These helpers build the functions of the rows. A verdict without text accepts the value; a
    // text is the reason for refusing it. `result` is captured by copy because the inner function
    // outlives this call, while `parsed` outlives the table.
    const auto ends_with = [&parsed](outcome result) {
        return [&parsed, result](std::string_view) -> verdict {
            parsed.result = result;
            return std::nullopt;
        };
    };
    const auto text = [](auto& target) {
        return [&target](std::string_view value) -> verdict {
            target = std::string(value);
            return std::nullopt;
        };
    };
    // The target is written only after the value has passed, so a refused ID leaves the earlier
    // one standing.
    const auto usb_id = [](std::uint16_t& target) {
        return [&target](std::string_view value) -> verdict {
            const auto id = parse_usb_id(value);
            if (!id)
                return "not a 16-bit hexadecimal ID: " + std::string(value);
            target = *id;
            return std::nullopt;
        };
    };
    // Read as unsigned 32 bits, so a negative delay is refused and the largest is 4294967295 ms,
    // about 49 days, which milliseconds hold without overflow.
    const auto delay = [](std::chrono::milliseconds& target) {
        return [&target](std::string_view value) -> verdict {
            const auto ms = parse_decimal<std::uint32_t>(value);
            if (!ms)
                return "not a delay in milliseconds: " + std::string(value);
            target = std::chrono::milliseconds(*ms);
            return std::nullopt;
        };
    };
    // The rows hold references to `parsed` and must not be used after this function returns.
    const option_row table[] = {
        {.long_name = "scenario",
         .short_name = 's',
         .takes_value = true,
         .take = [&o](std::string_view value) -> verdict {
             if (emu::find_scenario(value) == nullptr)
                 return "unknown scenario: " + std::string(value);
             o.scenario = value;
             return std::nullopt;
         }},
        {.long_name = "ota_file", .short_name = 'f', .takes_value = true, .take = text(o.image_file)},
        {.long_name = "image-size",
         .takes_value = true,
         .take = [&o](std::string_view value) -> verdict {
             // The test below asks whether a number was read, not whether it is nonzero: "0" is
             // stored as a size, and a refused text leaves the field empty.
             o.image_size = parse_decimal<std::size_t>(value);
             if (!o.image_size)
                 return "not a size in bytes: " + std::string(value);
             return std::nullopt;
         }},
        {.long_name = "write-image", .takes_value = true, .take = text(o.write_image)},
        {.long_name = "usb_vid", .short_name = 'v', .takes_value = true, .take = usb_id(o.vid)},
        {.long_name = "usb_pid", .short_name = 'p', .takes_value = true, .take = usb_id(o.pid)},
        {.long_name = "seed",
         .takes_value = true,
         .take = [&o](std::string_view value) -> verdict {
             const auto seed = parse_decimal<std::uint32_t>(value);
             if (!seed)
                 return "not a seed: " + std::string(value);
             o.seed = *seed;
             return std::nullopt;
         }},
        {.long_name = "reenumerate-delay-ms", .takes_value = true, .take = delay(o.reenumerate_delay)},
        {.long_name = "unplug-gap-ms", .takes_value = true, .take = delay(o.unplug_gap)},
        {.long_name = "phys",
         .takes_value = true,
         .take = [&o](std::string_view value) -> verdict {
             // The kernel keeps 63 bytes of a phys, and "/input<n>" is added
             // to it: a longer port would be cut and read as another.
             if (value.empty() || value.size() > max_phys_length)
                 return "not a port of 1 to " + std::to_string(max_phys_length) + " characters: " + std::string(value);
             // An empty value was refused above, so an empty `phys` after the parse means that the
             // option was not given; the check against --usb relies on it.
             o.phys = value;
             return std::nullopt;
         }},
        {.long_name = "usb",
         .takes_value = true,
         .value_optional = true,
         .take = [&o](std::string_view value) -> verdict {
             // Set even when the value is empty: that the field is set selects USB, and an empty
             // name stands for the first controller.
             o.usb_controller = std::string(value);
             return std::nullopt;
         }},
        {.long_name = "pace",
         .take = [&o](std::string_view) -> verdict {
             o.pace = true;
             return std::nullopt;
         }},
        {.long_name = "list-scenarios", .ends_parse = true, .take = ends_with(outcome::list)},
        {.long_name = "help", .short_name = 'h', .ends_parse = true, .take = ends_with(outcome::help)},
    };

    // A usage error from the parser replaces an outcome that a row has set. The exclusions after
    // it apply only to a run, so "-f a --image-size 10 --help" still ends as help. The first one
    // that matches gives the error text.
    const option_parse result = parse_options(args, table);
    if (result.result == option_parse::outcome::usage_error) {
        parsed.result = outcome::usage_error;
        parsed.error = result.error;
    } else if (parsed.result == outcome::run && o.image_file && o.image_size) {
        parsed.result = outcome::usage_error;
        parsed.error = "-f and --image-size exclude each other";
    } else if (parsed.result == outcome::run && o.usb_controller && !o.phys.empty()) {
        // Over USB the kernel names the port.
        parsed.result = outcome::usage_error;
        parsed.error = "--phys and --usb exclude each other";
    } else if (parsed.result == outcome::run && o.usb_controller && o.unplug_gap.count() != 0) {
        // A USB device's interfaces go all at once.
        parsed.result = outcome::usage_error;
        // Judged by the value, not by whether the option was given: "--unplug-gap-ms 0" passes
        // together with --usb.
        parsed.error = "--unplug-gap-ms and --usb exclude each other";
    }
    return parsed;
}

// Only the usage line takes the program's name; the defaults named in the text are literals that
// must follow those in dongle_options.
std::string dongle_help_text(std::string_view program)
{
    std::string text = "usage: " + std::string(program) + " [options]\n";
    text += "An emulated update dongle as a kernel HID device (needs /dev/uhid, usually root),\n"
            "or with --usb as a USB device on a USB device controller (root).\n"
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
            "      --phys TEXT            the port it is plugged into, as the host reads it\n"
            "                             (default zt461k-virtual-dongle/PID)\n"
            "      --usb [UDC]            a USB device through configfs on the device controller UDC\n"
            "                             (default: the first in /sys/class/udc); needs configfs,\n"
            "                             libcomposite and usb_f_hid\n"
            "      --pace                 one report per 1 ms frame each way, as a full-speed\n"
            "                             dongle (dummy_hcd alone is faster, uhid has no frames)\n"
            "      --list-scenarios       list the scenarios and end\n"
            "  -h, --help                 this text\n";
    return text;
}

} // namespace zt461k::uhid
