/*
 * Describes the tool's options in one table that drives both parsing and the usage and help texts,
 * so an option added there appears in all of them. For parsing, the rows' handlers write directly
 * into the command_line they were built for. The text functions build the same table over a
 * throwaway object and read only its names and help.
 */
#include "command_line.h"

#include "ascii_case.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace zt461k {

namespace {

constexpr std::string_view description = "ZT461kUsbOTATool";

std::string value_name(const option_row& row)
{
    // Without a name of its own a value is shown as the option in capitals: "ota_file" gives
    // OTA_FILE, while "log" names DIR.
    return row.value_name.empty() ? ascii_upper(row.long_name) : std::string(row.value_name);
}

// "-f OTA_FILE" or "--list", as the usage line and the help show an option.
std::string short_form(const option_row& row)
{
    std::string text = row.short_name != 0 ? std::string("-") + row.short_name : "--" + std::string(row.long_name);
    return row.takes_value ? text + " " + value_name(row) : text;
}

} // namespace

// The handlers hold references into `into`, so it must stay alive and in place for as long as the
// rows are used. A handler returns nothing when it accepts a value, or the message that explains
// its refusal.
std::vector<option_row> tool_options(command_line& into)
{
    settings& v = into.values;
    const auto ends_with = [&into](command_line::outcome result) {
        return [&into, result](std::string_view) -> std::optional<std::string> {
            into.result = result;
            return std::nullopt;
        };
    };
    const auto text = [](std::string& target) {
        return [&target](std::string_view value) -> std::optional<std::string> {
            target = std::string(value);
            return std::nullopt;
        };
    };
    // For options where an empty value would mean nothing. The closure keeps `why` as a view, so
    // it must outlive the rows; string literals do.
    const auto not_empty = [](std::string& target, std::string_view why) {
        return [&target, why](std::string_view value) -> std::optional<std::string> {
            if (value.empty())
                return std::string(why);
            target = std::string(value);
            return std::nullopt;
        };
    };
    const auto seconds = [](std::optional<std::chrono::milliseconds>& target) {
        return [&target](std::string_view value) -> std::optional<std::string> {
            const auto limit = parse_seconds(value);
            if (!limit)
                return "--timeout takes a number of seconds greater than 0, not " + std::string(value);
            target = *limit;
            return std::nullopt;
        };
    };
    const auto flag = [](bool& target) {
        return [&target](std::string_view) -> std::optional<std::string> {
            target = true;
            return std::nullopt;
        };
    };
    // The order here is the order in which the usage line and the help show the options.
    // Designated initializers must follow the order of option_row's fields.
    return {
        {.long_name = "help",
         .short_name = 'h',
         .ends_parse = true,
         .help = "show this help message and exit",
         .take = ends_with(command_line::outcome::help)},
        {.long_name = "version",
         .ends_parse = true,
         .help = "show program's version number and exit",
         .take = ends_with(command_line::outcome::version)},
        {.long_name = "ota_file",
         .short_name = 'f',
         .takes_value = true,
         .help = "OTA文件路径,非必须",
         .take = text(v.ota_file)},
        {.long_name = "usb_pid",
         .short_name = 'p',
         .takes_value = true,
         .help = "USB PID,非必须",
         .take = text(v.usb_pid)},
        {.long_name = "usb_vid", .short_name = 'v', .takes_value = true, .take = text(v.usb_vid)},
        {.long_name = "list", .help = "list the HID interfaces of attached dongles and exit", .take = flag(v.list)},
        {.long_name = "wait", .help = "wait until a dongle is attached, then update it", .take = flag(v.wait)},
        {.long_name = "no-progress", .help = "no progress line during the transfer", .take = flag(v.no_progress)},
        {.long_name = "port",
         .takes_value = true,
         .help = "update only the dongle plugged in at PORT, a location that --list shows",
         .take = not_empty(v.port, "--port needs a location, as --list shows it")},
        {.long_name = "all", .help = "update every attached dongle side by side", .take = flag(v.all)},
        {.long_name = "timeout",
         .takes_value = true,
         .help = "end a dongle's update that has not finished after TIMEOUT seconds",
         .take = seconds(v.timeout)},
        {.long_name = "report",
         .takes_value = true,
         .help = "append one JSON line per dongle update to the file REPORT",
         .take = not_empty(v.report, "--report needs a file name")},
        {.long_name = "trace",
         .takes_value = true,
         .help = "record the run's reports and events in TRACE, a pcapng file for Wireshark",
         .take = not_empty(v.trace, "--trace needs a file name")},
        {.long_name = "log",
         .takes_value = true,
         .help = "write each dongle's whole transcript to a file of its own in the folder DIR",
         .value_name = "DIR",
         .take = not_empty(v.log, "--log needs a folder")},
    };
}

command_line parse_command_line(std::span<const std::string_view> args)
{
    command_line result;
    const option_parse parsed = parse_options(args, tool_options(result));
    if (parsed.result == option_parse::outcome::usage_error) {
        // Options before the faulty one have already stored their values; starting afresh leaves
        // only the outcome and the message.
        result = command_line{};
        result.result = command_line::outcome::usage_error;
        result.error = parsed.error;
    }
    return result;
}

std::string usage_text(std::string_view program)
{
    // Wrapped at 78 columns and continued under the first option, as the
    // usage line has always been laid out.
    std::string text = "usage: " + std::string(program);
    // Continuation lines are indented by this width: "usage: tool" gives 11 spaces, and the space
    // before each option puts it in line with the first.
    const std::size_t indent = text.size();
    std::size_t line_start = 0;
    // The rows need an object to refer to, but no handler is called here.
    command_line unused;
    for (const option_row& row : tool_options(unused)) {
        std::string part = "[";
        part += short_form(row);
        part += ']';
        // The extra 1 is the space before the option. The second condition holds only once the
        // line has an option, so one too wide for any line is placed anyway instead of leaving a
        // blank line before it.
        if (text.size() - line_start + 1 + part.size() > 78 && text.size() - line_start > indent) {
            text += "\n";
            line_start = text.size();
            text += std::string(indent, ' ');
        }
        text += " " + part;
    }
    return text + "\n";
}

std::string help_text(std::string_view program)
{
    std::string text = usage_text(program);
    text += "\n";
    text += description;
    text += "\n\noptions:\n";
    command_line unused;
    for (const option_row& row : tool_options(unused)) {
        std::string left = "  ";
        if (row.short_name != 0) {
            left += short_form(row);
            left += ", ";
        }
        left += "--";
        left += row.long_name;
        if (row.takes_value) {
            left += ' ';
            left += value_name(row);
        }
        if (!row.help.empty()) {
            // Help starts at column 24. "  --list" takes 8 characters and gets 16 spaces; a left
            // part of 24 or more, such as that of --ota_file, sends its help to the next line.
            left += left.size() < 24 ? std::string(24 - left.size(), ' ') : std::string("\n") + std::string(24, ' ');
            left += row.help;
        }
        text += left + "\n";
    }
    return text;
}

std::string version_text(std::string_view program)
{
    return std::string(program) + " " + ZT461K_VERSION + "\n";
}

std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text)
{
    // Whole seconds, or with up to three decimals: "30", "2.5", "0.25".
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto digits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Signs, blanks and exponents fail the digit test, as do ".5" and "5.". Nine digits at most
    // keep stoll from throwing and the multiplication by 1000 from overflowing.
    if (whole.empty() || whole.size() > 9 || !digits(whole) || fraction.size() > 3 || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    long long ms = std::stoll(std::string(whole)) * 1000;
    // The first decimal is worth 100 ms, the next 10, the last 1: "2.25" is 2000 + 200 + 50 =
    // 2250.
    long long scale = 100;
    for (const char c : fraction) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    // "0" and "0.000" are well formed but give no time at all, so they are refused too.
    if (ms <= 0)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

} // namespace zt461k
