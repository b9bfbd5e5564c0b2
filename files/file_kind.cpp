/*
 * Turns the type bits of a file mode into a phrase for error messages.
 */
#include "file_kind.h"

#include <sys/stat.h>

namespace zt461k {

std::string not_regular_file_reason(unsigned int st_mode)
{
    // Permission bits are masked off first, so mode 040755 compares as 040000, a directory.
    const auto type = st_mode & S_IFMT;
    if (type == S_IFDIR)
        return "is a directory, not a regular file";
    if (type == S_IFCHR)
        return "is a character device, not a regular file";
#ifndef _WIN32
    if (type == S_IFIFO)
        return "is a FIFO, not a regular file";
    if (type == S_IFBLK)
        return "is a block device, not a regular file";
    if (type == S_IFSOCK)
        return "is a socket, not a regular file";
    if (type == S_IFLNK)
        return "is a symbolic link, not a regular file";
#endif
    // A regular file's mode ends here too, so callers rule that out first.
    return "not a regular file";
}

} // namespace zt461k
