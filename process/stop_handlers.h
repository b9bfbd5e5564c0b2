// The platform's half of signal_interrupt (transfer_interrupt_posix.cpp,
// transfer_interrupt_windows.cpp): the handlers and the clock they read. The
// count of stops is the shared half's.
#pragma once

#include <cstdint>

namespace zt461k {

// Milliseconds of a monotonic clock, safe to read in a signal handler.
std::int64_t monotonic_ms();

// Counts a stop, for a handler; true for one too many, which is to end the
// process as the signal would have.
bool count_stop_signal();

void install_stop_handlers();
void remove_stop_handlers();

} // namespace zt461k
