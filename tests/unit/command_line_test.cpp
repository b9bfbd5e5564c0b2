/*
 * Checks how arguments become an outcome, settings and an error text, and how the help, version
 * and hexadecimal texts read. Most tests are tables whose rows go through parse() to
 * parse_command_line; the outcome is checked first, as the settings matter only for a run. IDs
 * stay text at this stage, which is why "x" passes as a PID here, and parse_hex_id is tested apart
 * from the options. The tests share no state and can run in any order.
 */
#include "command_line.h"
#include "hex_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace zt461k {
namespace {

// Takes a vector so that the tests can pass braced lists. The vector is gone on return, but the
// string settings are std::string and hold their own text.
command_line parse(std::vector<std::string_view> args)
{
    return parse_command_line(args);
}

// Only the three text settings of expected are compared, given in the order file, PID, VID. The
// flags have their own test.
struct run_case {
    const char* why;
    std::vector<std::string_view> args;
    settings expected;
};

TEST(CommandLine, ArgumentListsGiveTheseSettings)
{
    // Rows name the defaults through this object instead of repeating their text, so a changed
    // default does not break them.
    const settings defaults;
    const run_case cases[] = {
        {"no arguments: the defaults", {}, defaults},
        {"short forms", {"-f", "a.bin", "-p", "2F3", "-v", "145F"}, {"a.bin", "2F3", "145F"}},
        {"long forms", {"--ota_file", "a.bin", "--usb_pid", "1", "--usb_vid", "2"}, {"a.bin", "1", "2"}},
        {"= joins a long option to its value", {"--usb_vid=0x1234"}, {defaults.ota_file, defaults.usb_pid, "0x1234"}},
        {"a unique prefix names its option", {"--ota", "x.bin", "--usb_p", "7"}, {"x.bin", "7", defaults.usb_vid}},
        {"the last of repeated options wins",
         {"-p", "1", "--usb_pid=2", "-p", "3"},
         {defaults.ota_file, "3", defaults.usb_vid}},
        {"a short option joined to its value", {"-fimage.bin"}, {"image.bin", defaults.usb_pid, defaults.usb_vid}},
        {"a value is taken as typed",
         {"-f", "C:/固件/ota.bin"},
         {"C:/固件/ota.bin", defaults.usb_pid, defaults.usb_vid}},
    };
    for (const auto& c : cases) {
        const command_line cl = parse(c.args);
        // A wrong outcome ends the whole test, not just this row, because the values of a failed
        // parse say nothing.
        ASSERT_EQ(cl.result, command_line::outcome::run) << c.why << ": " << cl.error;
        EXPECT_EQ(cl.values.ota_file, c.expected.ota_file) << c.why;
        EXPECT_EQ(cl.values.usb_pid, c.expected.usb_pid) << c.why;
        EXPECT_EQ(cl.values.usb_vid, c.expected.usb_vid) << c.why;
    }
}

TEST(CommandLine, FlagsTakeNoValueAndMixWithTheOptions)
{
    struct flag_case {
        const char* why;
        std::vector<std::string_view> args;
        bool list, wait, no_progress;
    };
    const flag_case cases[] = {
        {"none: all off", {}, false, false, false},
        {"each by its name", {"--list", "--wait", "--no-progress"}, true, true, true},
        {"a flag does not take the next argument as its value", {"--wait", "-p", "7"}, false, true, false},
        {"repeated", {"--wait", "--wait"}, false, true, false},
    };
    for (const auto& c : cases) {
        const command_line cl = parse(c.args);
        ASSERT_EQ(cl.result, command_line::outcome::run) << c.why << ": " << cl.error;
        EXPECT_EQ(cl.values.list, c.list) << c.why;
        EXPECT_EQ(cl.values.wait, c.wait) << c.why;
        EXPECT_EQ(cl.values.no_progress, c.no_progress) << c.why;
    }
    // The table shows that --wait leaves "-p" alone; this shows that "-p" still receives its own
    // value afterwards.
    EXPECT_EQ(parse({"--wait", "-p", "7"}).values.usb_pid, "7");
}

// Every prefix of every long option, down to the shortest that is still
// unique, names that option alone; shorter ones are ambiguous.
TEST(CommandLine, EachLongOptionAnswersToItsUniquePrefixes)
{
    struct prefix_case {
        std::string_view name;
        // usb_pid and usb_vid share the four characters "usb_", so the fifth decides; list and log
        // share "l", so the second does.
        std::size_t shortest; // characters of the shortest unique prefix
        std::function<bool(const command_line&)> named;
    };
    // Builds a check that the run's given setting is "x", the value that the loop below passes.
    // The member pointer is captured by copy because the check is called after this function has
    // returned.
    const auto value_of = [](std::string settings::*field) {
        return [field](const command_line& cl) {
            return cl.result == command_line::outcome::run && cl.values.*field == "x";
        };
    };
    const auto flag = [](bool settings::*field) {
        return [field](const command_line& cl) { return cl.result == command_line::outcome::run && cl.values.*field; };
    };
    const prefix_case cases[] = {
        {"help", 1, [](const command_line& cl) { return cl.result == command_line::outcome::help; }},
        {"ota_file", 1, value_of(&settings::ota_file)},
        {"usb_pid", 5, value_of(&settings::usb_pid)},
        {"usb_vid", 5, value_of(&settings::usb_vid)},
        {"list", 2, flag(&settings::list)}, // --l: --list or --log
        {"log", 2, value_of(&settings::log)},
        {"wait", 1, flag(&settings::wait)},
        {"no-progress", 1, flag(&settings::no_progress)},
    };
    for (const auto& c : cases) {
        // Has to be kept in step with the table. A new option with a value that is missing here
        // would be tried without one and fail, while an "x" after a flag would be a stray
        // argument.
        const bool takes_value = c.name == "ota_file" || c.name.starts_with("usb_") || c.name == "log";
        for (std::size_t n = 1; n <= c.name.size(); ++n) {
            // Has to outlive the parse, as the argument list holds only a view of it.
            const std::string arg = "--" + std::string(c.name.substr(0, n));
            std::vector<std::string_view> args = {arg};
            if (takes_value)
                args.push_back("x");
            const command_line cl = parse(args);
            // For usb_pid, "--usb_" with n = 4 is still a usage error and "--usb_p" with n = 5
            // sets the PID. The value is passed in both cases, so the error cannot come from a
            // missing one.
            if (n >= c.shortest)
                EXPECT_TRUE(c.named(cl)) << arg << ": " << cl.error;
            else
                EXPECT_EQ(cl.result, command_line::outcome::usage_error) << arg;
        }
    }
}

TEST(CommandLine, TheseAreUsageErrors)
{
    // The messages below print args[0], so a row needs at least one argument.
    const std::vector<std::vector<std::string_view>> cases = {
        {"--usb", "1"},    // ambiguous prefix
        {"--bogus"},       // unknown long option
        {"-x"},            // unknown short option
        {"image.bin"},     // stray positional argument
        {"-f"},            // option without its value
        {"--usb_vid"},     // long option without its value
        {"-p", "-v", "1"}, // the next option is not a value
        {"--help=yes"},    // help takes no value
        {"--version=1"},   // nor does version
        {"--u", "1"},      // still ambiguous: usb_pid or usb_vid
        {"--list=1"},      // nor does a flag
        {"--wait=no"},     //
        {"--no_progress"}, // the flag is spelled with a hyphen
        {"-l"},            // flags have no short form
    };
    for (const auto& args : cases) {
        const command_line cl = parse(args);
        EXPECT_EQ(cl.result, command_line::outcome::usage_error) << args[0];
        EXPECT_FALSE(cl.error.empty()) << args[0];
    }
}

TEST(CommandLine, EveryPrefixNamesTheOptionItNamedBefore)
{
    // --version joined the options: every prefix that worked before still
    // names the same option, and the new ones name only --version.
    struct prefix_case {
        std::vector<std::string_view> args;
        command_line::outcome result;
        // Null in the rows that do not end in a run, and tested before use, since reading through
        // a null member pointer is undefined.
        std::string settings::*changed; // the setting that takes "X", for run
    };
    // Help and version end the parse where they stand: in "-p 1 --version -f" the -f without its
    // value is not reported. The number of hyphens matters too, as "--v" asks for the version
    // while "-v" takes the USB VID.
    const prefix_case cases[] = {
        {{"-h"}, command_line::outcome::help, nullptr},
        {{"--help"}, command_line::outcome::help, nullptr},
        {{"--he"}, command_line::outcome::help, nullptr},
        {{"--h"}, command_line::outcome::help, nullptr},
        {{"-p", "1", "-h"}, command_line::outcome::help, nullptr},
        {{"--version"}, command_line::outcome::version, nullptr},
        {{"--vers"}, command_line::outcome::version, nullptr},
        {{"--v"}, command_line::outcome::version, nullptr},
        {{"-p", "1", "--version", "-f"}, command_line::outcome::version, nullptr},
        {{"--o", "X"}, command_line::outcome::run, &settings::ota_file},
        {{"--ota", "X"}, command_line::outcome::run, &settings::ota_file},
        {{"--usb_p", "X"}, command_line::outcome::run, &settings::usb_pid},
        {{"--usb_v", "X"}, command_line::outcome::run, &settings::usb_vid},
        {{"-v", "X"}, command_line::outcome::run, &settings::usb_vid},
    };
    for (const auto& c : cases) {
        const command_line cl = parse(c.args);
        EXPECT_EQ(cl.result, c.result) << c.args[0] << ": " << cl.error;
        if (c.changed) {
            EXPECT_EQ(cl.values.*c.changed, "X") << c.args[0];
        }
    }
}

TEST(CommandLine, VersionIsTheProgramAndADottedVersion)
{
    const std::string text = version_text("zt461k-ota");
    ASSERT_TRUE(text.starts_with("zt461k-ota ")) << text;
    ASSERT_TRUE(text.ends_with("\n")) << text;
    // The name and its space take 11 characters and the newline one more, hence 12: "zt461k-ota
    // 1.2.3" with its newline has 17, which leaves 5 for "1.2.3". The two assertions above
    // guarantee at least 12 characters, so the subtraction cannot wrap.
    const std::string version = text.substr(11, text.size() - 12);
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
}

TEST(CommandLine, HelpShowsTheDescriptionAndHelpTextsExactly)
{
    const std::string help = help_text("zt461k-ota");
    EXPECT_NE(help.find("ZT461kUsbOTATool"), std::string::npos);
    EXPECT_NE(help.find("OTA文件路径,非必须"), std::string::npos);
    EXPECT_NE(help.find("USB PID,非必须"), std::string::npos);
    EXPECT_LT(help.find("--ota_file"), help.find("--usb_pid"));
    EXPECT_LT(help.find("--usb_pid"), help.find("--usb_vid"));
    // The usage shows a flag in brackets, the help on an indented line of its own. The space after
    // the name keeps a longer option that starts the same way from matching.
    for (const char* flag : {"--list", "--wait", "--no-progress"}) {
        EXPECT_NE(usage_text("zt461k-ota").find(std::string("[") + flag + "]"), std::string::npos) << flag;
        EXPECT_NE(help.find(std::string("\n  ") + flag + " "), std::string::npos) << flag;
    }
    const std::string usage = usage_text("zt461k-ota");
    // Walks the text from newline to newline. The difference end - start is the line's length
    // without its newline, and the next line starts one past it.
    for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 78u) << "usage lines fit a terminal";
}

TEST(HexId, ReadsBase16WithOrWithoutPrefixInEitherCase)
{
    for (std::string_view text : {"2F3", "0x2f3", "0X2F3", "2f3", "0x02F3"})
        EXPECT_EQ(parse_hex_id(text), 0x2f3u) << text;
    EXPECT_EQ(parse_hex_id("145F"), 0x145fu);
    EXPECT_EQ(parse_hex_id("0"), 0u);
}

// " 2f3" and "-1" are worth their place because strtoul accepts leading blanks and a sign. An
// empty text and a bare "0x" have no digit, and "12g" must not be read as 0x12.
TEST(HexId, RejectsWhatIsNotHexadecimal)
{
    for (std::string_view text : {"zz", "", "0x", "12g", "-1", " 2f3", "0x 1"})
        EXPECT_FALSE(parse_hex_id(text).has_value()) << '"' << text << '"';
}

// Saturated, not wrapped: a long text never turns into an ID that fits.
TEST(HexId, KeepsValuesWiderThanAnIdSoThatTheyCanBeRefused)
{
    // Cut to 16 bits, 0x1145f would become 0x145f, the dongle's own VID, and a mistyped ID would
    // select it.
    EXPECT_EQ(parse_hex_id("1145f"), 0x1145fu);
    // This has more digits than 64 bits can hold. Any result above 0xFFFF will do, as that is
    // enough for it to be refused as an ID.
    EXPECT_GT(*parse_hex_id("ffffffffffffffffffffff"), 0xFFFFu);
}

// The lines' form of a number, the widest included: the block line builds it
// in a buffer of hex_form_max characters.
TEST(HexForm, LowercaseWithoutLeadingZerosUpToSixtyFourBits)
{
    // Zero keeps one digit, and the largest value needs 2 + 16 = 18 characters, so hex_form_max
    // must be at least 18.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "0x0"}, {0xa, "0xa"}, {0x3ff00, "0x3ff00"}, {0xffffffffffffffffu, "0xffffffffffffffff"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(hex_form(value), text);
        EXPECT_LE(text.size(), hex_form_max);
    }
}

} // namespace
} // namespace zt461k
