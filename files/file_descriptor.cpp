/*
 * Repeats the platform's write_some until nothing is left, and words errno values for messages.
 */
#include "file_descriptor.h"

#include "full_stop.h"

#include <cerrno>
#include <system_error>

namespace zt461k {

std::optional<std::string> write_all(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long long n = write_some(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno, so it gets its own text; retrying it could loop without
        // end.
        if (n <= 0)
            return n < 0 ? errno_text(errno) : std::string("the system took no more bytes");
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::string errno_text(int error)
{
    return without_full_stop(std::generic_category().message(error));
}

} // namespace zt461k
