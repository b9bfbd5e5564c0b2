/*
 * Parses the sim's command line in one pass, over a single table made of the tool's option rows
 * and the sim's own. Each sim row has a handler that checks its value and writes it through a
 * reference into the sim_command_line being filled. The rules of --replay span several options, so
 * they are applied once the parse is over. A usage error from either step ends up in the tool's
 * half of the result.
 */
#include "sim_options.h"

#include "image_file.h"
#include "scenarios.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace zt461k::emu {

namespace {

namespace fs = std::filesystem;

// The whole text must be the number: "12x" and "" are refused, and so is a value too large for T.
// The targets here are unsigned, for which from_chars takes no minus sign, so "-1" is refused too.
// out can be written even on refusal, as with the 12 of "12x".
template <typename T> bool parse_number(std::string_view text, T& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The refusal a handler returns, where an empty optional means the value was taken. range is
// appended as it stands, so it brings its own leading space.
std::optional<std::string> invalid(std::string_view value, std::string_view range = {})
{
    return "invalid value '" + std::string(value) + "'" + std::string(range);
}

// The handlers hold references into o, which must therefore outlive the rows and stay where it is.
std::vector<option_row> sim_rows(sim_options& o)
{
    const auto number = [](auto& target) {
        return
            [&target](std::string_view value) { return parse_number(value, target) ? std::nullopt : invalid(value); };
    };
    std::vector<option_row> rows = {
        {.long_name = "scenario",
         .takes_value = true,
         .take = [&o](std::string_view value) -> std::optional<std::string> {
             // run_sim later dereferences the result of this same lookup unchecked, so an unknown
             // name must stop here.
             if (find_scenario(value) == nullptr)
                 return invalid(value);
             o.scenario = std::string(value);
             return std::nullopt;
         }},
        {.long_name = "list-scenarios",
         .ends_parse = true,
         .take = [&o](std::string_view) -> std::optional<std::string> {
             o.list_scenarios = true;
             return std::nullopt;
         }},
        {.long_name = "link",
         .takes_value = true,
         .take = [&o](std::string_view value) -> std::optional<std::string> {
             if (value != "instant" && value != "usb-fs")
                 return invalid(value);
             o.link = value == "instant" ? link_model::instant : link_model::usb_full_speed;
             return std::nullopt;
         }},
        {.long_name = "seed", .takes_value = true, .take = number(o.seed)},
        {.long_name = "image-size",
         .takes_value = true,
         .take = [&o](std::string_view value) -> std::optional<std::string> {
             std::size_t size = 0;
             // 0 is accepted: image_size is optional, so run_sim can tell a given 0 from no option
             // and does not fall back to the scenario's size.
             if (!parse_number(value, size) || size > sim_max_image_size)
                 return invalid(value, " (a number of bytes from 0 to " + std::to_string(sim_max_image_size) + ")");
             o.image_size = size;
             return std::nullopt;
         }},
        {.long_name = "reenumerate-delay-ms",
         .takes_value = true,
         .take = [&o](std::string_view value) -> std::optional<std::string> {
             unsigned ms = 0;
             if (!parse_number(value, ms))
                 return invalid(value);
             o.reenumerate_delay = std::chrono::milliseconds(ms);
             return std::nullopt;
         }},
        {.long_name = "dongles",
         .takes_value = true,
         .take = [&o](std::string_view value) -> std::optional<std::string> {
             std::size_t n = 0;
             if (!parse_number(value, n) || n == 0 || n > sim_max_dongles)
                 return invalid(value, " (from 1 to " + std::to_string(sim_max_dongles) + ")");
             o.dongles = n;
             return std::nullopt;
         }},
        {.long_name = "pull-after-ms",
         .takes_value = true,
         .take = [&o](std::string_view value) -> std::optional<std::string> {
             unsigned ms = 0;
             if (!parse_number(value, ms))
                 return invalid(value);
             // 0 means at the first poll that sees the final status; "never" is the absence of a
             // value.
             o.pull_after = std::chrono::milliseconds(ms);
             return std::nullopt;
         }},
        {.long_name = "locations",
         .takes_value = true,
         .take = [&o](std::string_view value) -> std::optional<std::string> {
             if (value == "emu")
                 o.locations = location_style::emulated;
             else if (value == "linux")
                 o.locations = location_style::linux_usb;
             else if (value == "windows")
                 o.locations = location_style::windows_usb;
             else
                 return invalid(value, " (emu, linux or windows)");
             return std::nullopt;
         }},
        {.long_name = "replay",
         .takes_value = true,
         .take = [&o](std::string_view value) -> std::optional<std::string> {
             // An empty path in o.replay stands for no replay at all, so an empty value would
             // quietly run the emulated dongle.
             if (value.empty())
                 return invalid(value, " (the path of a capture file)");
             o.replay = std::string(value);
             return std::nullopt;
         }},
    };
    for (option_row& row : rows) {
        row.whole_name_only = true;
        // These options shape the emulated dongle and are noted by name for replay_conflict.
        // --image-size is left out, because it also sizes the demo image the tool is given under
        // --replay. A new option of the dongle belongs in this list, or --replay would accept and
        // ignore it.
        if (row.long_name == "scenario" || row.long_name == "link" || row.long_name == "seed" ||
            row.long_name == "reenumerate-delay-ms" || row.long_name == "dongles" || row.long_name == "pull-after-ms" ||
            row.long_name == "locations")
            row.take = [&o, name = row.long_name, take = std::move(row.take)](std::string_view value) {
                // The name is noted whatever the value, so --seed 1 conflicts with --replay
                // although 1 is the default.
                o.dongle_options.push_back(std::string(name));
                return take(value);
            };
    }
    return rows;
}

// Under --replay the dongle is the record's: the emulated dongle's options
// mean nothing, and no file the run writes may be the one it plays.
std::optional<std::string> replay_conflict(const sim_command_line& cl)
{
    if (!cl.sim.dongle_options.empty())
        return "argument --" + cl.sim.dongle_options.front() + ": not allowed with argument --replay";
    const fs::path replayed = path_from_utf8(cl.sim.replay);
    const auto names_it = [&replayed](const std::string& other) {
        if (other.empty())
            return false;
        std::error_code ec;
        const fs::path path = path_from_utf8(other);
        // Comparing the paths catches the same spelling even where no file exists; equivalent
        // catches another spelling or a link to the same file. Given ec, it returns false for a
        // missing file instead of throwing, so an output still to be created is no conflict.
        return path == replayed || fs::equivalent(path, replayed, ec);
    };
    const settings& values = cl.tool.values;
    if (names_it(values.trace))
        return std::string("argument --trace: names the replayed file");
    if (names_it(values.report))
        return std::string("argument --report: names the replayed file");
    if (names_it(values.log))
        return std::string("argument --log: names the replayed file");
    return std::nullopt;
}

} // namespace

// run_sim plugs a dongle in under this name and operator_hands unplugs it by the same call, so
// equal arguments must give equal names.
std::string sim_location(location_style style, std::size_t n)
{
    switch (style) {
    case location_style::linux_usb:
        return "usb-0000:00:14.0-1." + std::to_string(n);
    case location_style::windows_usb:
        return "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(" + std::to_string(n) + ")";
    case location_style::emulated:
        break;
    }
    return emulated_location(n);
}

sim_command_line parse_sim_command_line(std::span<const std::string_view> args)
{
    sim_command_line cl;
    std::vector<option_row> table = tool_options(cl.tool);
    for (option_row& row : table)
        if (row.long_name == "ota_file")
            row.take = [&cl, set = std::move(row.take)](std::string_view value) {
                // Tells run_sim that the image was named on the command line and is not the
                // built-in demo; the tool's own handler still takes the value.
                cl.names_image_file = true;
                return set(value);
            };
    for (option_row& row : sim_rows(cl.sim))
        table.push_back(std::move(row));

    option_parse parsed = parse_options(args, table);
    if (parsed.result != option_parse::outcome::usage_error && !cl.sim.replay.empty())
        if (const auto why = replay_conflict(cl)) {
            parsed.result = option_parse::outcome::usage_error;
            parsed.error = *why;
        }
    if (parsed.result == option_parse::outcome::usage_error) {
        // Drops the tool settings taken before the error. cl.sim keeps its own, so run_sim has to
        // look at tool.result before it acts on --list-scenarios or --replay.
        cl.tool = command_line{};
        cl.tool.result = command_line::outcome::usage_error;
        cl.tool.error = parsed.error;
    }
    return cl;
}

// The text is written by hand, apart from the rows and the constants: a change to a default in
// sim_options, to sim_max_image_size or to an option's values has to be made here as well.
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
        "  --dongles N                 a tray of N dongles at emu-1 ... emu-N (default 1); the scenario is the",
        "                              first one's, the others are healthy",
        "  --locations emu|linux|windows  the tray's ports named emu-1 ..., usb-0000:00:14.0-1.1 ... or",
        "                              PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(1) ... (default emu)",
        "  --replay FILE               play the dongle's side of FILE, a trace of the tool (--trace) or a USB",
        "                              capture of a dongle, in place of the emulated dongle; exit status 3 where",
        "                              the tool leaves the record, 4 where FILE cannot be replayed",
        "  --pull-after-ms N           each dongle is taken out N ms after its bootloader's final status, as an",
        "                              operator does under --all --wait (default: never)",
    };
}

} // namespace zt461k::emu
