#include "transfer_interrupt.h"

#include "stop_handlers.h"

#include <atomic>

namespace zt461k {

namespace {

// The only state a signal handler touches; lock-free, so that the handler may
// write it and every dongle's thread read it: the signals taken so far, how
// many are held before the one that ends the process, when the last one taken
// came, and the clock that says so.
std::atomic<unsigned> stop_count{0};
std::atomic<unsigned> stops_held{1};
constexpr std::int64_t no_stop_yet = INT64_MIN;
std::atomic<std::int64_t> last_stop_ms{no_stop_yet};
std::atomic<signal_interrupt::millisecond_clock> stop_clock{nullptr};
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<signal_interrupt::millisecond_clock>::is_always_lock_free);

// Counts a signal as a stop; returns its number since hold(), 1 for the
// first, or 0 for a signal within a moment of the last stop, which is that
// stop again.
unsigned take_stop()
{
    const std::int64_t now = stop_clock.load()();
    std::int64_t last = last_stop_ms.load();
    do {
        if (last != no_stop_yet && now - last < signal_interrupt::moment_ms)
            return 0;
    } while (!last_stop_ms.compare_exchange_weak(last, now));
    return stop_count.fetch_add(1) + 1;
}

} // namespace

bool count_stop_signal()
{
    return take_stop() > stops_held;
}

signal_interrupt::signal_interrupt(millisecond_clock now)
{
    stop_clock = now != nullptr ? now : monotonic_ms;
}

void signal_interrupt::hold()
{
    if (holding_)
        return;
    holding_ = true;
    stop_count = 0;
    stops_held = 1;
    last_stop_ms = no_stop_yet;
    install_stop_handlers();
}

bool signal_interrupt::requested() const
{
    return holding_ && stop_count != 0;
}

unsigned signal_interrupt::requests() const
{
    return holding_ ? stop_count.load() : 0;
}

void signal_interrupt::hold_second()
{
    hold();
    stops_held = 2;
}

signal_interrupt::~signal_interrupt()
{
    if (!holding_)
        return;
    remove_stop_handlers();
}

} // namespace zt461k
