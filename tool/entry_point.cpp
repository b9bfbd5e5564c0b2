/*
 * Outside Windows, passes the arguments after the program name to the tool's body and returns its
 * status.
 */
#include "tool/entry_point.h"

#include <string>
#include <vector>

namespace zt461k {

#ifndef _WIN32
int tool_entry(int argc, char** argv, const tool_body& body)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return body(args);
}
#endif

} // namespace zt461k
