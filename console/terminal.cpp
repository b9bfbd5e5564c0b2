/*
 * Judges from the environment what a terminal may be sent: an unset TERM passes, and only the
 * exact value "dumb" rules it out.
 */
#include "terminal.h"

#include <cstdlib>
#include <string_view>

namespace zt461k {

bool takes_status_line(std::FILE* stream)
{
    const char* term = std::getenv("TERM");
    return is_terminal(stream) && (term == nullptr || std::string_view(term) != "dumb");
}

bool colour_wanted()
{
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (no_colour == nullptr || *no_colour == '\0') && (term == nullptr || std::string_view(term) != "dumb");
}

} // namespace zt461k
