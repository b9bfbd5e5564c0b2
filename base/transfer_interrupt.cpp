#include "transfer_interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zt461k {

namespace {

// The one piece of state a signal handler may touch; lock-free, so that the
// handler may write it and every dongle's thread read it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (stop_signal.exchange(1) != 0)
        return FALSE; // the second one: Windows' own handler ends the process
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
    if (stop_signal.exchange(sig) != 0) {
        // The second one ends the process as the signal would have.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    errno = saved_errno;
}
#endif

} // namespace

void signal_interrupt::hold()
{
    if (holding_)
        return;
    holding_ = true;
    stop_signal = 0;
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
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
    return holding_ && stop_signal != 0;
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
