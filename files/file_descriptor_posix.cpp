#include "file_descriptor.h"

#include "file_kind.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace zt461k {

int open_for_reading(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

int open_for_appending(const std::filesystem::path& path, std::string& error)
{
    // Opened without blocking, then writes block again, as on any file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0)
        error = errno_text(errno);
    else
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int create_new_file(const std::filesystem::path& path, std::string& error, bool& taken)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        taken = errno == EEXIST;
        error = errno_text(errno);
    }
    return fd;
}

namespace {

// Why the file of `st` may not be written over; empty when it may.
std::string unwritable_reason(const struct stat& st)
{
    for (const auto& [fd, name] : {std::pair{1, "is the standard output"}, std::pair{2, "is the standard error"}}) {
        struct stat standard {};
        if (::fstat(fd, &standard) == 0 && standard.st_dev == st.st_dev && standard.st_ino == st.st_ino)
            return name;
    }
    return S_ISREG(st.st_mode) ? std::string() : not_regular_file_reason(st.st_mode);
}

} // namespace

int open_regular_for_writing(const std::filesystem::path& path, std::string& error)
{
    // Looked at before the open, since opening some devices does something
    // (a tape rewinds), and a FIFO would wait for a reader.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !(error = unwritable_reason(st)).empty())
        return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = errno_text(errno);
        return -1;
    }
    // Looked at again: the path may name another file by now.
    if (::fstat(fd, &st) != 0)
        error = errno_text(errno);
    else if ((error = unwritable_reason(st)).empty() && ::ftruncate(fd, 0) != 0)
        error = errno_text(errno);
    if (!error.empty()) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int stat_of(int fd, stat_record& st)
{
    return ::fstat(fd, &st);
}

long long read_some(int fd, void* into, std::size_t count)
{
    return ::read(fd, into, std::min(count, largest_io_step));
}

long long write_some(int fd, const void* from, std::size_t count)
{
    return ::write(fd, from, std::min(count, largest_io_step));
}

int close_fd(int fd)
{
    return ::close(fd);
}

} // namespace zt461k
