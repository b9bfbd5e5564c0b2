#include "resize_watch.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace zt461k {

namespace {

// The pipe's write end while a watch runs, else -1: all the handler touches.
std::atomic<int> wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_resize(int)
{
    const int saved_errno = errno;
    const int fd = wake_fd.load();
    if (fd >= 0) {
        const char byte = 'w';
        // A full pipe already holds a wake the watch has not taken yet.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

sigset_t resize_only()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    return set;
}

} // namespace

resize_watch::resize_watch(std::function<void()> resized) : resized_(std::move(resized))
{
    if (::pipe(wake_) != 0)
        return; // no watch: the width is still read at each redraw
    for (const int fd : wake_) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    const sigset_t resize = resize_only();
    pthread_sigmask(SIG_BLOCK, &resize, &previous_mask_);
    wake_fd = wake_[1];
    struct sigaction action {};
    action.sa_handler = on_resize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, &previous_);
    thread_ = std::thread([this] { watch(); });
}

resize_watch::~resize_watch()
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    thread_.join();
    sigaction(SIGWINCH, &previous_, nullptr);
    wake_fd = -1;
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    for (const int fd : wake_)
        ::close(fd);
}

void resize_watch::watch()
{
    const sigset_t resize = resize_only();
    pthread_sigmask(SIG_UNBLOCK, &resize, nullptr);
    pollfd readable{wake_[0], POLLIN, 0};
    while (!stopping_) {
        if (::poll(&readable, 1, -1) < 0)
            continue; // EINTR: the signal came to this thread
        char bytes[64];
        while (::read(wake_[0], bytes, sizeof bytes) > 0) {
        }
        if (!stopping_)
            resized_();
    }
}

} // namespace zt461k
