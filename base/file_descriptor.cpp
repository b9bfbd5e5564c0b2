/*
 * Wraps opening, stat, reading, writing and closing of files behind one set of calls, built on the
 * C runtime and Win32 on Windows and on POSIX elsewhere. The opening calls return a descriptor, or
 * -1 on failure; those that take `error` also fill in its text. read_some() and write_some() may
 * move fewer bytes than asked, so a caller that needs them all has to loop.
 */
#include "file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>

#ifdef _WIN32
#include "windows_text.h"

#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zt461k {

namespace {

// 1 << 30 is 1073741824 bytes, which fits both the unsigned count and the int result of _read and
// _write. A request for 3 GiB therefore moves at most 1 GiB per call.
constexpr std::size_t largest_step = std::size_t{1} << 30;

} // namespace

#ifdef _WIN32
int open_for_reading(const std::filesystem::path& path)
{
    // Without _O_BINARY the runtime could turn CR LF into LF and take a Ctrl-Z byte for the end of
    // the file.
    return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
}

// The C runtime's descriptor for an opened handle, binary (no translation)
// and without _O_APPEND; -1 with `error` set, the handle closed.
int descriptor_of(HANDLE h, std::string& error)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        error = errno_text(errno);
        CloseHandle(h);
    }
    return fd;
}

int open_for_appending(const std::filesystem::path& path, std::string& error)
{
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes the system put each write at the end of the
    // file.
    const HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = windows_error_text(GetLastError());
        return -1;
    }
    return descriptor_of(h, error); // the handle appends by itself
}

int create_new_file(const std::filesystem::path& path, std::string& error, bool& taken)
{
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // CREATE_NEW fails when the path exists, so `taken` tells that case from other failures.
        // On success `taken` keeps the caller's value.
        taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error = windows_error_text(code);
        return -1;
    }
    return descriptor_of(h, error);
}

int stat_of(int fd, stat_record& st)
{
    return _fstat64(fd, &st);
}

long long read_some(int fd, void* into, std::size_t count)
{
    return _read(fd, into, static_cast<unsigned>(std::min(count, largest_step)));
}

long long write_some(int fd, const void* from, std::size_t count)
{
    return _write(fd, from, static_cast<unsigned>(std::min(count, largest_step)));
}

int close_fd(int fd)
{
    return _close(fd);
}
#else
int open_for_reading(const std::filesystem::path& path)
{
    // With O_NONBLOCK a FIFO that has no writer opens at once instead of hanging the caller.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

int open_for_appending(const std::filesystem::path& path, std::string& error)
{
    // Opened without blocking, then writes block again, as on any file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    // Only O_NONBLOCK is cleared from the flags read back, so O_APPEND stays in force.
    if (fd < 0)
        error = errno_text(errno);
    else
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int create_new_file(const std::filesystem::path& path, std::string& error, bool& taken)
{
    // O_EXCL makes the check and the creation one step: of two callers racing for a path, one gets
    // the file and the other EEXIST.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        taken = errno == EEXIST;
        error = errno_text(errno);
    }
    return fd;
}

int stat_of(int fd, stat_record& st)
{
    return ::fstat(fd, &st);
}

long long read_some(int fd, void* into, std::size_t count)
{
    return ::read(fd, into, std::min(count, largest_step));
}

long long write_some(int fd, const void* from, std::size_t count)
{
    return ::write(fd, from, std::min(count, largest_step));
}

int close_fd(int fd)
{
    return ::close(fd);
}
#endif

std::string errno_text(int error)
{
    std::string text = std::generic_category().message(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

} // namespace zt461k
