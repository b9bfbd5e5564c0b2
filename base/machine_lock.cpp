#include "machine_lock.h"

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

std::string default_machine_lock_name()
{
    return "Global\\zt461k-ota-update";
}
#else
machine_lock::machine_lock(const std::string& name)
{
    // The file is only ever locked, never written, so a read-only open of a
    // file that another user made is enough. Open an existing file without
    // O_CREAT: a sticky /tmp refuses O_CREAT on others' files.
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
        fd_ = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0 && errno == ENOENT) {
            fd_ = ::open(name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd_ >= 0)
                ::fchmod(fd_, 0644); // readable by every user whatever the umask
            else if (errno == EEXIST)
                continue;
        }
        if (fd_ < 0)
            break;
    }
    if (fd_ < 0) {
        error_ = name + ": " + std::generic_category().message(errno);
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

std::string default_machine_lock_name()
{
    return "/tmp/zt461k-ota.lock";
}
#endif

} // namespace zt461k
