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

// Writes `text` (UTF-8) to the console behind `stream` in one go.
void write_console_text(std::FILE* stream, std::string_view text);

// The width of the console window behind `stream`; 0 when unknown.
int console_columns(std::FILE* stream);

// Turns on the console's handling of control sequences (cursor moves, erase,
// colour) for `stream`; true where the console now does it. False on consoles
// that refuse the mode (before Windows 10) and under Wine, whose console
// accepts the mode and still prints the sequences.
bool enable_control_sequences(std::FILE* stream);

} // namespace zt461k
