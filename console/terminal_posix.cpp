/*
 * Answers from the stream's descriptor; a failed size query or a reported width of zero gives the
 * default width instead of an unusable one.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zt461k {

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
        return default_terminal_columns;
    return size.ws_col;
}

bool takes_erase_sequence(std::FILE*)
{
    return true;
}

} // namespace zt461k
