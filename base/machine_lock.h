// One updater per dongle: two tools writing to one dongle interleave their
// packets and leave it with a broken image. The lock is one the operating
// system releases when its holder dies, so a crashed run never blocks the next.
// Its names are in lock_name.h: one per location, or one for the machine.
#pragma once

#include "lock_name.h"

#include <string>

namespace zt461k {

class machine_lock {
public:
    enum class state { held, busy, failed };

    // Takes the lock without waiting: a file lock on `name` on Linux and
    // macOS, the named mutex `name` on Windows. Whatever else another user
    // left at the path (a FIFO, a device, a symbolic link, a directory) is
    // refused at once, never waited on: `failed`, with an error naming it.
    explicit machine_lock(const std::string& name);
    ~machine_lock();
    machine_lock(const machine_lock&) = delete;
    machine_lock& operator=(const machine_lock&) = delete;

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
