#include "update_lock.h"

#include "file_kind.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include "windows_text.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zt461k {

#ifdef _WIN32
namespace {

HANDLE open_lock_file(const std::wstring& path)
{
    // Read access is enough to lock; a file another user made is readable.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

update_lock::update_lock(const std::string& name, mode how)
{
    const std::wstring path = wide_from_utf8(name);
    HANDLE h = open_lock_file(path);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        const std::size_t slash = path.find_last_of(L"\\/");
        if (slash != std::wstring::npos && CreateDirectoryW(path.substr(0, slash).c_str(), nullptr))
            h = open_lock_file(path);
    }
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            error_ = name + ": is a directory, not a regular file";
        else
            error_ = name + ": " + windows_error_text(error);
        return;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        error_ = name + ": is a device, not a regular file";
        CloseHandle(h);
        return;
    }
    handle_ = h;
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (how == mode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(h, flags, 0, 1, 0, &whole)) {
        state_ = state::held;
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        state_ = state::busy;
    else
        error_ = name + ": " + windows_error_text(error);
}

update_lock::~update_lock()
{
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
}
#else
update_lock::update_lock(const std::string& name, mode how)
{
    // The file is only ever locked, never written, so a read-only open of a
    // file that another user made is enough. Open an existing file without
    // O_CREAT: a sticky /tmp refuses O_CREAT on others' files. O_NONBLOCK: a
    // FIFO left at the path would hold a plain open until someone writes to
    // it; O_NOFOLLOW: a symbolic link is not followed to wherever it points.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
        fd_ = ::open(name.c_str(), flags);
        if (fd_ < 0 && errno == ENOENT) {
            fd_ = ::open(name.c_str(), flags | O_CREAT | O_EXCL, 0644);
            if (fd_ >= 0)
                ::fchmod(fd_, 0644); // readable by every user whatever the umask
            else if (errno == EEXIST)
                continue;
        }
        if (fd_ < 0)
            break;
    }
    if (fd_ < 0) {
        // A symbolic link (O_NOFOLLOW) or a socket cannot be opened: say what
        // stands there rather than the open's bare error.
        const int open_errno = errno;
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            error_ = name + ": " + not_regular_file_reason(st.st_mode);
        else
            error_ = name + ": " + std::generic_category().message(open_errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = name + ": " + not_regular_file_reason(st.st_mode);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    if (::flock(fd_, (how == mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
        state_ = state::held;
    } else if (errno == EWOULDBLOCK) {
        state_ = state::busy;
    } else {
        error_ = name + ": " + std::generic_category().message(errno);
    }
}

update_lock::~update_lock()
{
    if (fd_ >= 0)
        ::close(fd_);
}
#endif

} // namespace zt461k
