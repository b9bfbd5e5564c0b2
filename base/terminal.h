// What the status line needs to know of a terminal. Platform details (isatty,
// the console API) stay in here.
#pragma once

#include <cstdio>

namespace zt461k {

// True when `stream` is an interactive terminal or console, not a pipe or a file.
bool is_terminal(std::FILE* stream);

// The width of the terminal behind `stream` in characters; 80 when unknown.
int terminal_columns(std::FILE* stream);

// Makes the terminal behind `stream` act on the erase-line sequence. True
// when it does; false for a console that cannot (old Windows consoles),
// which then gets its status line overwritten with spaces instead.
bool enable_terminal_sequences(std::FILE* stream);

} // namespace zt461k
