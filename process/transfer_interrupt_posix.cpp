#include "stop_handlers.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <iterator>

namespace zt461k {

namespace {

constexpr int held_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(held_signals)];
bool installed[std::size(held_signals)];
struct sigaction previous_pipe;

extern "C" void on_signal(int sig)
{
    const int saved_errno = errno; // the interrupted code may be about to read it
    if (count_stop_signal()) {
        // One too many ends the process as the signal would have.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    errno = saved_errno;
}

} // namespace

std::int64_t monotonic_ms()
{
    // clock_gettime is async-signal-safe; std::chrono's clocks are not said to be.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void install_stop_handlers()
{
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
}

void remove_stop_handlers()
{
    for (std::size_t i = 0; i < std::size(held_signals); ++i) {
        if (installed[i])
            sigaction(held_signals[i], &previous[i], nullptr);
    }
    sigaction(SIGPIPE, &previous_pipe, nullptr);
}

} // namespace zt461k
