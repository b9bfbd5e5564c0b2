/*
 * Walks the arguments once, left to right: each option is matched to a row by its long or short
 * name, given its value, and handed to that row's take(). Effects are immediate, so options before
 * a faulty one have already been applied when the usage error returns.
 */
#include "option_table.h"

namespace zt461k {

namespace {

option_parse usage_error(std::string message)
{
    return {option_parse::outcome::usage_error, std::move(message)};
}

// How an error names the option: an option without a value by all its forms.
std::string shown_name(const option_row& row)
{
    std::string name = "--" + std::string(row.long_name);
    // For example -h/--help; an option that takes a value shows its long name alone.
    if (!row.takes_value && row.short_name != 0)
        name = std::string("-") + row.short_name + "/" + name;
    return name;
}

// The row that `--name` names: its whole name, else its one unique prefix.
const option_row* find_long(std::string_view name, std::span<const option_row> table, int& matches)
{
    // Receives how many rows fit; the returned row is meaningful only when this ends as 1.
    matches = 0;
    const option_row* found = nullptr;
    // Whole names go first, so that an option whose name begins another's can still be given.
    for (const option_row& row : table)
        if (row.long_name == name) {
            matches = 1;
            return &row;
        }
    for (const option_row& row : table)
        if (!row.whole_name_only && row.long_name.starts_with(name)) {
            found = &row;
            ++matches;
        }
    return found;
}

} // namespace

option_parse parse_options(std::span<const std::string_view> args, std::span<const option_row> table)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const option_row* row = nullptr;
        std::optional<std::string_view> value;

        // A bare -- falls through to the last branch and is refused.
        if (arg.size() > 2 && arg.starts_with("--")) {
            std::string_view name = arg.substr(2);
            // Only the first '=' splits: --name=a=b gives the value a=b.
            if (const auto eq = name.find('='); eq != std::string_view::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            int matches = 0;
            row = find_long(name, table, matches);
            // With no match row is null, so this check must precede any use of it.
            if (matches == 0)
                return usage_error("unrecognized arguments: " + std::string(arg));
            if (matches > 1)
                return usage_error("ambiguous option: --" + std::string(name));
            if (!row->takes_value && value)
                return usage_error("argument " + shown_name(*row) + ": ignored explicit argument '" +
                                   std::string(*value) + "'");
        } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
            for (const option_row& r : table)
                if (r.short_name == arg[1])
                    row = &r;
            if (row == nullptr || (!row->takes_value && arg.size() > 2))
                return usage_error("unrecognized arguments: " + std::string(arg));
            // The rest is the value as it stands: -f=a gives =a, with the sign kept.
            if (arg.size() > 2)
                value = arg.substr(2);
        } else {
            return usage_error("unrecognized arguments: " + std::string(arg));
        }

        // A lone - as the next argument is accepted as a value, but -5 is not; it has to be
        // joined, as in --name=-5.
        if (row->takes_value && !value) {
            // A next argument that looks like an option is not taken for a value.
            const bool next_is_value = i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-');
            if (!next_is_value && row->value_optional)
                value = std::string_view{};
            else if (!next_is_value)
                return usage_error("argument --" + std::string(row->long_name) + ": expected one argument");
            else
                value = args[++i];
        }
        if (row->take)
            if (const auto why = row->take(value.value_or(std::string_view{})))
                return usage_error("argument --" + std::string(row->long_name) + ": " + *why);
        // Checked after take(), so the ending option still has its effect.
        if (row->ends_parse)
            return {option_parse::outcome::ended, {}};
    }
    return {};
}

} // namespace zt461k
