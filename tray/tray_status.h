// What a tray shows on a terminal below its lines. Where the terminal takes
// several rows, the station's screen: a row per port from the moment its
// update starts (see tray_table.h). Elsewhere the one progress line: every
// dongle that is being written to, each with its location and how far it
// has come.
#pragma once

#include "progress_meter.h"
#include "transfer_progress.h"
#include "tray_table.h"

#include <functional>
#include <map>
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

    // `station`: --wait, where the rows stay until their dongles are pulled,
    // and a tally goes under them.
    explicit tray_status(status_display& display, bool station = false,
                         clock_function now = std::chrono::steady_clock::now);
    ~tray_status();
    tray_status(const tray_status&) = delete;
    tray_status& operator=(const tray_status&) = delete;

    // Whether this is the station's screen, which the per-block lines would
    // only push out of sight.
    bool table() const { return table_; }

    // The progress of the dongle at `location`, for its update. Safe to use
    // from the dongle's thread; on the progress line its part goes when it
    // is destroyed. `again`: the update is tried again in place of the one
    // that failed there before anything was written to the dongle, and the
    // tally counts only this one, as the summary does.
    std::unique_ptr<transfer_progress> progress_for(std::string location, bool again = false);

    // The update at `location` has ended: with "OTA Success!" when `success`,
    // else with `last_line`; `log`: the name of its log file, if any.
    void ended(const std::string& location, bool success, const std::string& last_line, double seconds,
               const std::string& log = {});
    // The dongle at `location` has been pulled after its update.
    void left(const std::string& location);
    // Draws the screen again where the terminal's width has changed, and for
    // the tally's rate. The display calls it too, as soon as the width
    // changes.
    void refresh();

private:
    class dongle_progress;
    struct part {
        std::string location;
        progress_state state;
        bool shown = false;
    };

    void update(std::size_t id, const progress_state* state); // null: the part goes
    void staged(const std::string& location, port_stage stage, const progress_state* state);
    void redraw();
    void redraw_table();

    status_display& display_;
    const bool station_;
    const bool table_;
    clock_function now_;
    const progress_meter::time_point start_;
    std::mutex mutex_;
    std::vector<std::pair<std::size_t, part>> parts_; // by id, in the order they began
    std::size_t next_id_ = 0;
    std::map<std::string, port_row> rows_; // by location
    std::size_t updated_ = 0;
    std::size_t failed_ = 0;
    int drawn_columns_ = 0;
};

} // namespace zt461k
