#include "file_descriptor.h"

#include "file_kind.h"
#include "windows_text.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace zt461k {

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
    return _read(fd, into, static_cast<unsigned>(std::min(count, largest_io_step)));
}

long long write_some(int fd, const void* from, std::size_t count)
{
    return _write(fd, from, static_cast<unsigned>(std::min(count, largest_io_step)));
}

int close_fd(int fd)
{
    return _close(fd);
}

} // namespace zt461k
