// The transfer's progress as a status line on the terminal.
#pragma once

#include "progress_meter.h"
#include "transfer_progress.h"

#include <functional>

namespace zt461k {

class status_display;

class terminal_progress final : public transfer_progress {
public:
    using clock_function = std::function<progress_meter::time_point()>;

    explicit terminal_progress(status_display& display, clock_function now = std::chrono::steady_clock::now)
        : display_(display), now_(std::move(now))
    {
    }
    // The line goes when the progress does, however the transfer ended.
    ~terminal_progress() override { finish(); }
    terminal_progress(const terminal_progress&) = delete;
    terminal_progress& operator=(const terminal_progress&) = delete;

    void block_served(std::uint32_t offset, std::size_t image_size) override;
    // Takes the line away.
    void finish();

private:
    status_display& display_;
    clock_function now_;
    progress_meter meter_;
    bool shown_ = false;
};

} // namespace zt461k
