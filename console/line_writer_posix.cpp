#include "line_writer.h"

#include <cerrno>
#include <cstdio>

#include <sys/uio.h>
#include <unistd.h>

namespace zt461k {

namespace {

// `text` and a line end in one write() to `fd`, the rest written after a
// partial one: no copy into stdio's buffer and no flush of it. False, with
// errno, when it could not be written whole.
bool write_line_to(int fd, std::string_view text)
{
    char end = '\n';
    iovec parts[] = {{const_cast<char*>(text.data()), text.size()}, {&end, 1}};
    iovec* part = parts;
    std::size_t count = 2;
    while (count != 0) {
        const ssize_t written = ::writev(fd, part, static_cast<int>(count));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        auto left = static_cast<std::size_t>(written);
        while (count != 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count != 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    return true;
}
} // namespace

stream_line_writer::stream_line_writer(std::FILE* stream) : stream_(stream)
{
    // Every line goes to the descriptor itself; what stdio still holds goes first.
    std::fflush(stream);
    descriptor_ = ::fileno(stream);
}

bool stream_line_writer::put_line(std::string_view text)
{
    if (descriptor_ >= 0)
        return write_line_to(descriptor_, text);
    return put_line_on_stream(text);
}

void stream_line_writer::write_status_text(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), status_stream_);
    std::fflush(status_stream_);
}

} // namespace zt461k
