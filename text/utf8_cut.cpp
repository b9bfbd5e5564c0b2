/*
 * Walks UTF-8 text one character at a time through a shared step function, so that counting and
 * cutting agree on where characters begin, even in malformed text.
 */
#include "utf8_cut.h"

namespace zt461k {

namespace {

bool continues(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// How many bytes the character at `at` takes: its lead byte's length, cut
// short where the sequence is broken off.
std::size_t character_size(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // Stray continuation bytes and leads above 0xF7 stay at size 1.
    std::size_t size = 1;
    if (lead >= 0xF0 && lead <= 0xF7)
        size = 4;
    else if (lead >= 0xE0)
        size = lead <= 0xEF ? 3 : 1;
    else if (lead >= 0xC0)
        size = 2;
    // Starting at 1 means the callers' loops always advance. E2 82 followed by 'A' takes 2 bytes,
    // and 'A' then counts by itself.
    std::size_t taken = 1;
    while (taken < size && at + taken < text.size() && continues(static_cast<unsigned char>(text[at + taken])))
        ++taken;
    return taken;
}

} // namespace

std::size_t character_count(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += character_size(text, at))
        ++count;
    return count;
}

std::string_view first_characters(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n)
        at += character_size(text, at);
    return text.substr(0, at);
}

std::string_view last_characters(std::string_view text, std::size_t count)
{
    const std::size_t total = character_count(text);
    if (total <= count)
        return text;
    // Lead bytes are found going forward, so the surplus is skipped from the front: 10 characters
    // cut to 4 skip 6.
    std::size_t at = 0;
    for (std::size_t n = 0; n < total - count; ++n)
        at += character_size(text, at);
    return text.substr(at);
}

} // namespace zt461k
