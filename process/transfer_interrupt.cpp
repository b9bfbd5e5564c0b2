#include "transfer_interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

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

std::int64_t monotonic_ms()
{
#ifdef _WIN32
    return static_cast<std::int64_t>(GetTickCount64());
#else
    // clock_gettime is async-signal-safe; std::chrono's clocks are not said to be.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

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

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (take_stop() > stops_held)
        return FALSE; // one too many: Windows' own handler ends the process
    return TRUE;
}
#else
constexpr int held_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(held_signals)];
bool installed[std::size(held_signals)];
struct sigaction previous_pipe;

extern "C" void on_signal(int sig)
{
    const int saved_errno = errno; // the interrupted code may be about to read it
    if (take_stop() > stops_held) {
        // One too many ends the process as the signal would have.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    errno = saved_errno;
}
#endif

} // namespace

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
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    // One handler at a time: a signal of another kind waits for the one running.
    sigemptyset(&action.sa_mask);
    for (const int sig : held_signals)
        sigaddset(&action.sa_mask, sig);
    for (std::size_t i = 0; i < std::size(held_signals); ++i) {
        // A signal ignored from the start (nohup, a service manager, a
        // background job) was meant to be ignored: it stays so.
        sigaction(held_signals[i], nullptr, &previous[i]);
        installed[i] = previous[i].sa_handler != SIG_IGN;
        if (installed[i])
            sigaction(held_signals[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_pipe);
#endif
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
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    for (std::size_t i = 0; i < std::size(held_signals); ++i) {
        if (installed[i])
            sigaction(held_signals[i], &previous[i], nullptr);
    }
    sigaction(SIGPIPE, &previous_pipe, nullptr);
#endif
}

} // namespace zt461k
