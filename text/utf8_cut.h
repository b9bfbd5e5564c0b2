// Text cut to a width on the screen, counted in characters: a location or a
// device's text may hold UTF-8, and a cut inside a character would leave
// bytes that no terminal can show.
#pragma once

#include <cstddef>
#include <string_view>

namespace zt461k {

// How many characters `text` holds. A byte that is not part of a whole UTF-8
// sequence counts as one character of its own.
std::size_t character_count(std::string_view text);

// The first `count` characters of `text`; all of it when it holds fewer.
std::string_view first_characters(std::string_view text, std::size_t count);

// The last `count` characters of `text`; all of it when it holds fewer.
std::string_view last_characters(std::string_view text, std::size_t count);

} // namespace zt461k
