#include "command_line.h"

#include <array>
#include <limits>
#include <vector>

namespace zt461k {

namespace {

struct option_spec {
    std::string_view long_name;
    char short_name;
    std::string settings::*target;
    std::string_view help;
};

const std::array<option_spec, 3> options = {{
    {"ota_file", 'f', &settings::ota_file, "OTA文件路径,非必须"},
    {"usb_pid", 'p', &settings::usb_pid, "USB PID,非必须"},
    {"usb_vid", 'v', &settings::usb_vid, ""},
}};

// Options that take no value and end the parse with their outcome.
struct exit_spec {
    std::string_view long_name;
    command_line::outcome result;
    std::string_view error_name; // how a usage error names it
};

const std::array<exit_spec, 2> exits = {{
    {"help", command_line::outcome::help, "-h/--help"},
    {"version", command_line::outcome::version, "--version"},
}};

// Options that take no value and set a setting.
struct flag_spec {
    std::string_view long_name;
    bool settings::*target;
    std::string_view help;
};

const std::array<flag_spec, 3> flags = {{
    {"list", &settings::list, "list the HID interfaces of attached dongles and exit"},
    {"wait", &settings::wait, "wait until a dongle is attached, then update it"},
    {"no-progress", &settings::no_progress, "no progress line during the transfer"},
}};

constexpr std::string_view description = "ZT461kUsbOTATool";

command_line usage_error(std::string message)
{
    command_line result;
    result.result = command_line::outcome::usage_error;
    result.error = std::move(message);
    return result;
}

} // namespace

command_line parse_command_line(std::span<const std::string_view> args)
{
    command_line result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const option_spec* option = nullptr;
        std::optional<std::string_view> value;

        if (arg.size() > 2 && arg.substr(0, 2) == "--") {
            std::string_view name = arg.substr(2);
            if (const auto eq = name.find('='); eq != std::string_view::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            int matches = 0;
            const exit_spec* exit = nullptr;
            const flag_spec* flag = nullptr;
            for (const auto& e : exits) {
                if (e.long_name.starts_with(name)) {
                    exit = &e;
                    ++matches;
                }
            }
            for (const auto& f : flags) {
                if (f.long_name.starts_with(name)) {
                    flag = &f;
                    ++matches;
                }
            }
            for (const auto& o : options) {
                if (o.long_name == name) {
                    option = &o;
                    exit = nullptr;
                    flag = nullptr;
                    matches = 1;
                    break;
                }
                if (o.long_name.starts_with(name)) {
                    option = &o;
                    ++matches;
                }
            }
            if (matches == 0)
                return usage_error("unrecognized arguments: " + std::string(arg));
            if (matches > 1)
                return usage_error("ambiguous option: --" + std::string(name));
            if (exit != nullptr) {
                if (value)
                    return usage_error("argument " + std::string(exit->error_name) + ": ignored explicit argument '" +
                                       std::string(*value) + "'");
                result.result = exit->result;
                return result;
            }
            if (flag != nullptr) {
                if (value)
                    return usage_error("argument --" + std::string(flag->long_name) + ": ignored explicit argument '" +
                                       std::string(*value) + "'");
                result.values.*(flag->target) = true;
                continue;
            }
        } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
            if (arg[1] == 'h' && arg.size() == 2) {
                result.result = command_line::outcome::help;
                return result;
            }
            for (const auto& o : options)
                if (o.short_name == arg[1])
                    option = &o;
            if (option == nullptr)
                return usage_error("unrecognized arguments: " + std::string(arg));
            if (arg.size() > 2)
                value = arg.substr(2);
        } else {
            return usage_error("unrecognized arguments: " + std::string(arg));
        }

        if (!value) {
            if (i + 1 >= args.size())
                return usage_error("argument --" + std::string(option->long_name) + ": expected one argument");
            const std::string_view next = args[i + 1];
            if (next.size() > 1 && next[0] == '-')
                return usage_error("argument --" + std::string(option->long_name) + ": expected one argument");
            value = next;
            ++i;
        }
        result.values.*(option->target) = std::string(*value);
    }
    return result;
}

std::string usage_text(std::string_view program)
{
    // Wrapped at 78 columns and continued under the first option, as the
    // usage line has always been laid out.
    std::string text = "usage: " + std::string(program);
    const std::size_t indent = text.size();
    std::size_t line_start = 0;
    std::vector<std::string> parts = {"[-h]", "[--version]", "[-f OTA_FILE]", "[-p USB_PID]", "[-v USB_VID]"};
    for (const auto& f : flags)
        parts.push_back("[--" + std::string(f.long_name) + "]");
    for (const std::string& part : parts) {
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
    text += "\n\noptions:\n  -h, --help            show this help message and exit\n";
    text += "  --version             show program's version number and exit\n";
    for (const auto& o : options) {
        std::string upper(o.long_name);
        for (char& c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        std::string left =
            "  -" + std::string(1, o.short_name) + " " + upper + ", --" + std::string(o.long_name) + " " + upper;
        if (!o.help.empty()) {
            left += left.size() < 24 ? std::string(24 - left.size(), ' ') : std::string("\n") + std::string(24, ' ');
            left += o.help;
        }
        text += left + "\n";
    }
    for (const auto& f : flags) {
        std::string left = "  --" + std::string(f.long_name);
        left += left.size() < 24 ? std::string(24 - left.size(), ' ') : std::string("\n") + std::string(24, ' ');
        text += left + std::string(f.help) + "\n";
    }
    return text;
}

std::string version_text(std::string_view program)
{
    return std::string(program) + " " + ZT461K_VERSION + "\n";
}

std::optional<std::uint64_t> parse_hex_id(std::string_view text)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value > (std::numeric_limits<std::uint64_t>::max() >> 4) ? std::numeric_limits<std::uint64_t>::max()
                                                                         : value << 4 | digit;
    }
    return value;
}

} // namespace zt461k
