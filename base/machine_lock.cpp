#include "machine_lock.h"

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
machine_lock::machine_lock(const std::string& name)
{
    HANDLE h = CreateMutexW(nullptr, FALSE, wide_from_utf8(name).c_str());
    const DWORD error = GetLastError();
    if (h == nullptr) {
        // A mutex made by an elevated holder cannot be opened by others.
        if (error == ERROR_ACCESS_DENIED) {
            state_ = state::busy;
        } else {
            error_ = name + ": " + windows_error_text(error);
        }
        return;
    }
    handle_ = h;
    state_ = error == ERROR_ALREADY_EXISTS ? state::busy : state::held;
}

machine_lock::~machine_lock()
{
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
}
#else
machine_lock::machine_lock(const std::string& name)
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
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = state::held;
    } else if (errno == EWOULDBLOCK) {
        state_ = state::busy;
    } else {
        error_ = name + ": " + std::generic_category().message(errno);
    }
}

machine_lock::~machine_lock()
{
    if (fd_ >= 0)
        ::close(fd_);
}
#endif

} // namespace zt461k
