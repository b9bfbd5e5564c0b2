/*
 * Parses list and count arguments; the list items are views into the caller's text, which must
 * outlive them.
 */
#include "bench_args.h"

#include <charconv>

namespace zt461k::bench {

std::vector<std::string_view> split_list(std::string_view list)
{
    std::vector<std::string_view> items;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        items.push_back(list.substr(0, comma));
        // Inner empty items are kept and a final comma adds none: "a,,b," gives "a", "", "b".
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return items;
}

std::optional<std::size_t> parse_count(std::string_view text)
{
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

} // namespace zt461k::bench
