#include "terminal.h"

#include "windows_console.h"

namespace zt461k {

bool is_terminal(std::FILE* stream)
{
    return is_console(stream);
}

int terminal_columns(std::FILE* stream)
{
    const int columns = console_columns(stream);
    return columns > 0 ? columns : default_terminal_columns;
}

bool takes_erase_sequence(std::FILE* stream)
{
    // A console takes a carriage return everywhere, control sequences only
    // where it handles them; elsewhere the status line is overwritten with
    // spaces, and --all keeps to that one line.
    return enable_control_sequences(stream);
}

} // namespace zt461k
