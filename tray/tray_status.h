// The progress line of a tray on a terminal: every dongle that is being
// written to, each with its location and how far it has come, on the one
// status line that the line writer keeps below the lines.
#pragma once

#include "progress_meter.h"
#include "transfer_progress.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt461k {

class status_display;

// "emu-1 41%  emu-2 12%  emu-3 100%", cut to fit in `columns` - 1 characters.
std::string render_tray_progress(const std::vector<std::pair<std::string, progress_state>>& dongles, int columns);

class tray_status {
public:
    using clock_function = std::function<progress_meter::time_point()>;

    explicit tray_status(status_display& display, clock_function now = std::chrono::steady_clock::now);

    // The progress of the dongle at `location`, for its update's transfer.
    // Safe to use from the dongle's thread; its part of the line goes when it
    // is destroyed.
    std::unique_ptr<transfer_progress> progress_for(std::string location);

private:
    class dongle_progress;
    struct part {
        std::string location;
        progress_state state;
        bool shown = false;
    };

    void update(std::size_t id, const progress_state* state); // null: the part goes
    void redraw();

    status_display& display_;
    clock_function now_;
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, part>> parts_; // by id, in the order they began
    std::size_t next_id_ = 0;
};

} // namespace zt461k
