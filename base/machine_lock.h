// One updater per machine: two tools writing to one dongle interleave their
// packets and leave it with a broken image. The lock is one the operating
// system releases when its holder dies, so a crashed run never blocks the next.
#pragma once

#include <string>

namespace zt461k {

class machine_lock {
public:
    enum class state { held, busy, failed };

    // Takes the lock without waiting: a file lock on `name` on Linux and
    // macOS, the named mutex `name` on Windows.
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

// The name every zt461k-ota on this machine uses.
std::string default_machine_lock_name();

} // namespace zt461k
