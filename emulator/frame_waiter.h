// Waits until a moment on the emulated link's frame grid (a report's frame
// boundary), as closely as the platform lets a thread sleep.
#pragma once

#include "dongle_model.h"

#ifdef _WIN32
#include "sleeper.h"
#endif

namespace zt461k::emu {

// Serves one waiting thread at a time.
class frame_waiter {
public:
    frame_waiter();
    void wait_until(clock::time_point when);

#ifdef _WIN32
private:
    // ntdll's NtDelayExecution where it sleeps to the microsecond (Wine), else null.
    void* fine_delay_ = nullptr;
    real_sleeper timer_;
#endif
};

} // namespace zt461k::emu
