// Files opened by path as the C runtime's descriptors, the same on every
// platform: paths are wide on Windows, and an append there must be one that
// the system itself puts at the end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace zt461k {

#ifdef _WIN32
using stat_record = struct _stat64;
#else
using stat_record = struct stat;
#endif

// A descriptor for reading, or -1 with errno. Opening a FIFO without a writer
// does not wait for one.
int open_for_reading(const std::filesystem::path& path);

// A descriptor for appending, creating the file, or -1 with `error` saying why.
// Every write lands at the end of the file in one piece, whoever else appends
// to it (O_APPEND; on Windows a handle with FILE_APPEND_DATA alone, since the C
// runtime's _O_APPEND seeks first and writes after). A FIFO without a reader
// is an error, not a wait.
int open_for_appending(const std::filesystem::path& path, std::string& error);

// A descriptor for writing to `path`, a file created by this call; -1 with
// `error` saying why, and `taken` set when a file of that name exists.
int create_new_file(const std::filesystem::path& path, std::string& error, bool& taken);

// A descriptor for writing `path` from its start, the file created or cut to
// nothing; -1 with `error` saying why. Anything but a regular file (a FIFO,
// a folder, a device) is refused without being waited on, and so is the file
// that standard output or standard error writes to.
int open_regular_for_writing(const std::filesystem::path& path, std::string& error);

// The most that one read_some or write_some moves.
inline constexpr std::size_t largest_io_step = std::size_t{1} << 30;

int stat_of(int fd, stat_record& st);
// At most 1 GiB at a time; -1 with errno.
long long read_some(int fd, void* into, std::size_t count);
long long write_some(int fd, const void* from, std::size_t count);
int close_fd(int fd);

// Writes all of `bytes`, again after an interrupted or partial write; none, or
// why not.
std::optional<std::string> write_all(int fd, std::string_view bytes);

// The system's words for errno `error`, without a closing full stop.
std::string errno_text(int error);

// Closes a descriptor when it goes.
class fd_guard {
public:
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard()
    {
        if (fd_ >= 0)
            close_fd(fd_);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;

private:
    int fd_;
};

} // namespace zt461k
