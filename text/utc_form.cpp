/*
 * Breaks a time down into UTC fields with the platform's reentrant call, then formats them.
 */
#include "utc_form.h"

namespace zt461k {

std::string utc_form(std::time_t when, const char* format)
{
    std::tm utc{};
#ifdef _WIN32
    if (gmtime_s(&utc, &when) != 0)
        return {};
#else
    if (::gmtime_r(&when, &utc) == nullptr)
        return {};
#endif
    char text[64];
    // A result that does not fit in 64 characters makes strftime return 0, hence an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &utc));
}

} // namespace zt461k
