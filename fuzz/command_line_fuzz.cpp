// Any argument list may reach the parser: it must not crash, a usage error
// must say what was wrong, and every value it keeps must come from an
// argument (or be the default).
#include "command_line.h"
#include "fuzz_check.h"
#include "hex_form.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// A value is a whole argument or the tail of one ("--usb_pid=2F3", "-p2F3").
bool from_arguments(const std::string& value, const std::vector<std::string_view>& args)
{
    return std::any_of(args.begin(), args.end(), [&](std::string_view arg) { return arg.ends_with(value); });
}

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An ID is read only from hexadecimal digits, with or without 0x/0X.
void check_hex_id(std::string_view text)
{
    if (!zt461k::parse_hex_id(text))
        return;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    ZT_FUZZ_CHECK(!text.empty() && std::all_of(text.begin(), text.end(), hex_digit));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zt461k;
    // The input is the argument list with a NUL after each argument, as the
    // strings of argv lie in memory; the last one needs none.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    const command_line cl = parse_command_line(args);
    if (cl.result == command_line::outcome::usage_error) {
        ZT_FUZZ_CHECK(!cl.error.empty());
        return 0;
    }
    ZT_FUZZ_CHECK(cl.error.empty());
    if (cl.result == command_line::outcome::help)
        return 0;

    const settings defaults;
    for (const auto member : {&settings::ota_file, &settings::usb_pid, &settings::usb_vid}) {
        const std::string& value = cl.values.*member;
        ZT_FUZZ_CHECK(value == defaults.*member || from_arguments(value, args));
    }
    check_hex_id(cl.values.usb_pid);
    check_hex_id(cl.values.usb_vid);

    // A flag is set only by an argument that names it, whole or shortened.
    const std::pair<bool settings::*, std::string_view> flags[] = {
        {&settings::list, "--list"}, {&settings::wait, "--wait"}, {&settings::no_progress, "--no-progress"}};
    for (const auto& flag : flags) {
        if (!(cl.values.*flag.first))
            continue;
        const std::string_view name = flag.second;
        ZT_FUZZ_CHECK(std::any_of(args.begin(), args.end(),
                                  [name](std::string_view arg) { return arg.size() > 2 && name.starts_with(arg); }));
    }
    return 0;
}
