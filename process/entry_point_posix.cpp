#include "entry_point.h"

#include "prompt_wakes.h"

#include <string_view>
#include <vector>

namespace zt461k {

int tool_entry(int argc, char** argv, const tool_body& body)
{
    // Before any thread starts, so that every update's thread has it too.
    ask_for_prompt_wakes();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return body(args);
}

} // namespace zt461k
