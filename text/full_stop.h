// A system's message as a line shows it inside its own sentence.
#pragma once

#include <string>

namespace zt461k {

// `text` without its trailing line ends, spaces and full stops.
std::string without_full_stop(std::string text);

} // namespace zt461k
