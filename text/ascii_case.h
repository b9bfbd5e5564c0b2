// ASCII case, for names and identifiers that the system writes in either case.
#pragma once

#include <string>
#include <string_view>

namespace zt461k {

inline char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_upper(c);
    return out;
}

} // namespace zt461k
