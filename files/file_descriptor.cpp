#include "file_descriptor.h"

#include "file_kind.h"
#include "full_stop.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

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

constexpr std::size_t largest_step = std::size_t{1} << 30;

} // namespace

#ifdef _WIN32
int open_for_reading(const std::filesystem::path& path)
{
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
        taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error = windows_error_text(code);
        return -1;
    }
    return descriptor_of(h, error);
}

// Whether `h` is the file that the standard handle `which` writes to.
bool is_standard_file(HANDLE h, DWORD which)
{
    const HANDLE standard = GetStdHandle(which);
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return standard != nullptr && standard != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &a) &&
           GetFileInformationByHandle(standard, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

int open_regular_for_writing(const std::filesystem::path& path, std::string& error)
{
    // A folder would be refused by the open as a lack of access: said as what it is.
    struct _stat64 st {};
    if (_wstat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG) {
        error = not_regular_file_reason(st.st_mode);
        return -1;
    }
    // Opened as it is, then cut: a refused file keeps its bytes.
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = windows_error_text(GetLastError());
        return -1;
    }
    if (GetFileType(h) != FILE_TYPE_DISK)
        error = "not a regular file";
    else if (is_standard_file(h, STD_OUTPUT_HANDLE))
        error = "is the standard output";
    else if (is_standard_file(h, STD_ERROR_HANDLE))
        error = "is the standard error";
    else if (!SetEndOfFile(h))
        error = windows_error_text(GetLastError());
    if (!error.empty()) {
        CloseHandle(h);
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

std::optional<std::string> write_all(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long long n = write_some(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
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
