// One command-line parser for every program; each program's options are one
// table of rows. Long options answer to their whole name or any unique prefix
// of it and take a value after "=" or as the next argument; short options take
// theirs joined ("-fa.bin") or as the next argument. The last of repeated
// options wins. Every fault is a usage error with one line that says what.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zt461k {

struct option_row {
    std::string_view long_name;
    char short_name = 0; // 0: none
    bool takes_value = false;
    bool value_optional = false;   // with takes_value: "--name" alone takes "" (a next argument is its value)
    bool ends_parse = false;       // --help and the like: nothing after it is read
    bool whole_name_only = false;  // named by its whole name, never by a prefix
    std::string_view help{};       // for a program's help text
    std::string_view value_name{}; // the value as the help names it; empty: the long name in capitals
    // Sets what the option sets from its value ("" for an option without
    // one); none when it is fine, else why the value is unusable.
    std::function<std::optional<std::string>(std::string_view value)> take{};
};

struct option_parse {
    enum class outcome { run, ended, usage_error };
    outcome result = outcome::run;
    std::string error; // for usage_error
};

// `args` excludes the program name.
option_parse parse_options(std::span<const std::string_view> args, std::span<const option_row> table);

} // namespace zt461k
