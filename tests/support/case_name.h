// The name of a parameterised test case, made from its row's one-line reason:
// its words joined in camel case, everything but letters and digits left out
// ("a wrong checksum" -> "AWrongChecksum"), so that the case is listed by what
// it checks rather than by the bytes of its row.
#pragma once

#include <cctype>
#include <string>

namespace zt461k::testing {

inline std::string case_name(const char* why)
{
    std::string name;
    bool word_start = true;
    for (const char* p = why; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c)) {
            word_start = true;
            continue;
        }
        name += static_cast<char>(word_start ? std::toupper(c) : c);
        word_start = false;
    }
    return name;
}

// For INSTANTIATE_TEST_SUITE_P: names each case from the `why` of its row.
struct named_by_why {
    template <typename Info> std::string operator()(const Info& info) const { return case_name(info.param.why); }
};

} // namespace zt461k::testing
