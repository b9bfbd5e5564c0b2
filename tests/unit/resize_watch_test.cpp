// SIGWINCH: the watch's thread draws again at once; the threads started
// after the watch never see the signal, so that none of their system calls is
// cut short by it; the signal's handling before comes back with the watch's end.
#include "resize_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

namespace zt461k {
namespace {

#ifndef _WIN32
bool blocks_resize()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGWINCH) == 1;
}

TEST(ResizeWatch, EachResizeIsDrawnAtOnceOnTheWatchsThreadAlone)
{
    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
    std::thread::id caller;
    bool caller_blocks = true;
    {
        resize_watch watch([&] {
            const std::lock_guard lock(mutex);
            ++calls;
            caller = std::this_thread::get_id();
            caller_blocks = blocks_resize();
            called.notify_all();
        });
        bool worker_blocks = false;
        std::thread([&] { worker_blocks = blocks_resize(); }).join();
        EXPECT_TRUE(worker_blocks) << "a thread started after the watch leaves the signal to it";

        for (int n = 1; n <= 3; ++n) {
            // As the terminal sends it: to the process.
            kill(getpid(), SIGWINCH);
            std::unique_lock lock(mutex);
            ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= n; }))
                << "resize " << n << " not drawn";
        }
        const std::lock_guard lock(mutex);
        EXPECT_NE(caller, std::this_thread::get_id());
        EXPECT_FALSE(caller_blocks);
    }
    EXPECT_FALSE(blocks_resize()) << "the mask of the thread that made the watch is as before";
    struct sigaction now {};
    sigaction(SIGWINCH, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the signal's handling before the watch is back";
    const int before = calls;
    raise(SIGWINCH); // ignored again, as by default
    EXPECT_EQ(calls, before);
}
#endif

} // namespace
} // namespace zt461k
