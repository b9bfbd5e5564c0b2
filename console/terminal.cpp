#include "terminal.h"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include "windows_console.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace zt461k {

namespace {

constexpr int default_columns = 80;

} // namespace

#ifdef _WIN32
bool is_terminal(std::FILE* stream)
{
    return is_console(stream);
}

int terminal_columns(std::FILE* stream)
{
    const int columns = console_columns(stream);
    return columns > 0 ? columns : default_columns;
}

bool takes_erase_sequence(std::FILE* stream)
{
    // A console takes a carriage return everywhere, control sequences only
    // where it handles them; elsewhere the status line is overwritten with
    // spaces, and --all keeps to that one line.
    return enable_control_sequences(stream);
}
#else
bool is_terminal(std::FILE* stream)
{
    const int fd = fileno(stream);
    return fd >= 0 && isatty(fd) == 1;
}

int terminal_columns(std::FILE* stream)
{
    struct winsize size {};
    const int fd = fileno(stream);
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return default_columns;
    return size.ws_col;
}

bool takes_erase_sequence(std::FILE*)
{
    return true;
}
#endif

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
