// A terminal that changes its size (SIGWINCH) has its screen drawn again at
// once, by a thread of the watch's own; the signal handler only writes a byte
// to a pipe, which is async-signal-safe. Windows has no such signal: there the
// width is read at each redraw.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#ifndef _WIN32
#include <csignal>
#endif

namespace zt461k {

class resize_watch {
public:
    // Calls `resized` on the watch's thread after each change of size. Made
    // and destroyed on the thread that starts the others: the threads it
    // starts from then on leave SIGWINCH to the watch, so that no system call
    // of theirs is interrupted by it. One at a time per process.
    explicit resize_watch(std::function<void()> resized);
    // Returns once `resized` has returned and will not be called again.
    ~resize_watch();
    resize_watch(const resize_watch&) = delete;
    resize_watch& operator=(const resize_watch&) = delete;

private:
#ifndef _WIN32
    void watch();

    std::function<void()> resized_;
    int wake_[2] = {-1, -1}; // the pipe: read end, write end
    std::atomic<bool> stopping_{false};
    struct sigaction previous_ {};
    sigset_t previous_mask_{};
    std::thread thread_;
#endif
};

} // namespace zt461k
