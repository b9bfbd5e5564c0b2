// The benchmarks' command-line values: comma-separated lists and counts.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace zt461k::bench {

// "a,b,c" as its items; an empty text has none.
std::vector<std::string_view> split_list(std::string_view list);

// A decimal number above 0, with nothing after it.
std::optional<std::size_t> parse_count(std::string_view text);

} // namespace zt461k::bench
