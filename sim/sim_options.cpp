#include "sim_options.h"

#include "command_line.h"
#include "scenarios.h"

#include <algorithm>
#include <charconv>

namespace zt461k::emu {

namespace {

template <typename T> bool parse_number(std::string_view text, T& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

} // namespace

sim_options parse_sim_options(std::span<const std::string_view> args)
{
    sim_options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--list-scenarios") {
            o.list_scenarios = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        static constexpr std::string_view own[] = {"--scenario", "--link", "--seed", "--image-size",
                                                   "--reenumerate-delay-ms"};
        if (std::find(std::begin(own), std::end(own), name) == std::end(own)) {
            o.tool_args.push_back(arg);
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                o.error = "option " + std::string(name) + ": expected one argument";
                return o;
            }
            value = args[++i];
        }

        bool ok = true;
        if (name == "--scenario") {
            o.scenario = std::string(*value);
            ok = find_scenario(o.scenario) != nullptr;
        } else if (name == "--link") {
            ok = *value == "instant" || *value == "usb-fs";
            o.link = *value == "instant" ? link_model::instant : link_model::usb_full_speed;
        } else if (name == "--seed") {
            ok = parse_number(*value, o.seed);
        } else if (name == "--image-size") {
            std::size_t size = 0;
            ok = parse_number(*value, size) && size <= sim_max_image_size;
            o.image_size = size;
        } else {
            unsigned ms = 0;
            ok = parse_number(*value, ms);
            o.reenumerate_delay = std::chrono::milliseconds(ms);
        }
        if (!ok) {
            o.error = "option " + std::string(name) + ": invalid value '" + std::string(*value) + "'";
            if (name == "--image-size")
                o.error += " (a number of bytes from 0 to " + std::to_string(sim_max_image_size) + ")";
            return o;
        }
    }
    return o;
}

std::vector<std::string> sim_option_lines()
{
    return {
        "options of the emulated dongle (taken out before the tool's own):",
        "  --scenario NAME             dongle behaviour, as listed by --list-scenarios (default success)",
        "  --list-scenarios            print these options and the scenarios, and exit",
        "  --link instant|usb-fs       link timing: at once, or 1 ms USB full-speed frames (default usb-fs)",
        "  --seed N                    seed of the random request orders (default 1)",
        "  --image-size N              size of the built-in demo image in bytes (at most 256 MiB), when no -f is given",
        "  --reenumerate-delay-ms N    time from the switch command to the bootloader (default 500)",
    };
}

bool names_image_file(std::span<const std::string_view> tool_args)
{
    // The tool keeps the last image option it is given: put a marker first
    // and see whether anything replaced it.
    static constexpr std::string_view marker = "\x01no image option\x01";
    std::vector<std::string_view> probe;
    const std::string first = "--ota_file=" + std::string(marker);
    probe.push_back(first);
    probe.insert(probe.end(), tool_args.begin(), tool_args.end());
    const command_line parsed = parse_command_line(probe);
    return parsed.values.ota_file != marker;
}

} // namespace zt461k::emu
