// One writer per dongle: two tools writing to one dongle interleave their
// packets and leave it with a broken image. An update lock is one the
// operating system releases when its holder dies, so a crashed run never
// blocks the next. Its names are in lock_name.h.
#pragma once

#include "lock_name.h"

#include <string>

namespace zt461k {

class update_lock {
public:
    enum class state { held, busy, failed };
    // Any number of shared holders at a time, or one exclusive holder.
    enum class mode { shared, exclusive };

    // Takes the lock without waiting: a file lock on the file `name` (flock
    // on Linux and macOS, LockFileEx on Windows), made when it is missing.
    // Whatever else another user left at the path (a FIFO, a device, a
    // symbolic link, a directory) is refused at once, never waited on:
    // `failed`, with an error naming it.
    explicit update_lock(const std::string& name, mode how = mode::exclusive);
    ~update_lock();
    update_lock(const update_lock&) = delete;
    update_lock& operator=(const update_lock&) = delete;

    state result() const { return state_; }
    const std::string& error() const { return error_; } // why it failed, for `failed`

private:
    state state_ = state::failed;
    std::string error_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace zt461k
