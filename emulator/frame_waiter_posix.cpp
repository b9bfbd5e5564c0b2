/*
 * Sleeps straight through to the moment; one already past returns at once.
 */
#include "frame_waiter.h"

#include <thread>

namespace zt461k::emu {

frame_waiter::frame_waiter() = default;

void frame_waiter::wait_until(clock::time_point when)
{
    std::this_thread::sleep_until(when);
}

} // namespace zt461k::emu
