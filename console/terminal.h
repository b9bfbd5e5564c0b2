// What the status line needs to know of a terminal. Platform details (isatty,
// the console API) stay in here.
#pragma once

#include <cstdio>

namespace zt461k {

// True when `stream` is an interactive terminal or console, not a pipe or a file.
bool is_terminal(std::FILE* stream);

// True when `stream` is a terminal that can keep a status line: not one that
// declares itself dumb (TERM=dumb), which shows control sequences and
// carriage returns as they come.
bool takes_status_line(std::FILE* stream);

// The width of the terminal behind `stream` in characters; 80 when unknown.
int terminal_columns(std::FILE* stream);
inline constexpr int default_terminal_columns = 80;

// Whether the terminal behind `stream` is to be sent control sequences (erase,
// cursor moves, colour); where not (a Windows console that does not handle
// them) the status line is overwritten with spaces instead.
bool takes_erase_sequence(std::FILE* stream);

// Whether colour is welcome: not with NO_COLOR set to a non-empty value, nor
// on a dumb terminal.
bool colour_wanted();

} // namespace zt461k
