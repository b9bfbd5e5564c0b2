// A sink for the background writer that holds every write until the test
// opens it, as a stalled disk does, and keeps what it took.
#pragma once

#include "background_writer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace zt461k::testing {

class gated_sink {
public:
    background_writer::sink sink()
    {
        return [this](std::string_view bytes) -> std::optional<std::string> {
            std::unique_lock lock(mutex_);
            ++calls_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
            taken_.append(bytes);
            if (fail_after_ != 0 && calls_ >= fail_after_)
                return "No space left on device";
            return std::nullopt;
        };
    }
    void open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (two minutes at most) until the writer is inside a write.
    bool entered()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return calls_ > 0; });
    }
    std::string taken()
    {
        const std::lock_guard lock(mutex_);
        return taken_;
    }
    unsigned calls()
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    unsigned fail_after_ = 0; // the write that fails first; 0: none

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    unsigned calls_ = 0;
    std::string taken_;
};

} // namespace zt461k::testing
