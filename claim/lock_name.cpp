/*
 * Escapes a location byte by byte into a file name part, hashing it when too long.
 */
#include "lock_name.h"

#include "hex_form.h"

#include <cstdint>

namespace zt461k {

namespace {

constexpr std::size_t longest_part = 100;
constexpr std::size_t kept_before_hash = 64;

bool kept(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// FNV-1a: stable across builds and platforms, which a lock name must be.
std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : text) {
        // Without the cast, bytes above 0x7F would sign-extend where char is signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

} // namespace

std::string lock_name_part(std::string_view location)
{
    std::string part;
    for (const char c : location) {
        if (kept(c)) {
            part += c;
        } else {
            // '%' itself becomes %25, so an escape is never mistaken for literal text.
            part += '%';
            append_upper_hex(part, static_cast<unsigned char>(c), 2);
        }
    }
    if (part.size() > longest_part) {
        part.resize(kept_before_hash);
        // A '~' in a location is escaped, so no uncut result looks like a cut one, which has 64 +
        // 1 + 16 = 81 characters.
        part += '~';
        append_upper_hex(part, fnv1a(location), 16);
    }
    return part;
}

} // namespace zt461k
