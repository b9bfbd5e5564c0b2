// Console output on Windows. A console shows Chinese text only when it is
// written as UTF-16; pipes and files get the UTF-8 bytes unchanged.
#pragma once

#include <cstdio>
#include <string_view>

namespace zt461k {

// True when `stream` is attached to a console window (not a pipe or a file).
bool is_console(std::FILE* stream);

// Writes `text` (UTF-8) and a line end to the console behind `stream`.
void write_console_line(std::FILE* stream, std::string_view text);

} // namespace zt461k
