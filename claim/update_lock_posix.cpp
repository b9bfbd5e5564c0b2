#include "update_lock.h"

#include "file_kind.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zt461k {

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

} // namespace zt461k
