/*
 * Turns the progress of dongle updates running on several threads into one status text for the
 * display. The choice between table and single line is made once, at construction: the table draws
 * from rows kept by location, the line from parts kept by id. Each update reports through its own
 * progress object, whose calls change that state under the shared mutex and redraw before
 * releasing it.
 */
#include "tray_status.h"

#include "status_display.h"
#include "utf8_cut.h"

#include <algorithm>

namespace zt461k {

class tray_status::dongle_progress final : public transfer_progress {
public:
    dongle_progress(tray_status& tray, std::size_t id, std::string location)
        : tray_(tray), id_(id), location_(std::move(location))
    {
    }
    ~dongle_progress() override
    {
        // On the table the row outlives this object, so that ended() can still put the verdict in
        // it.
        if (!tray_.table_)
            tray_.update(id_, nullptr);
    }
    dongle_progress(const dongle_progress&) = delete;
    dongle_progress& operator=(const dongle_progress&) = delete;

    void stage_reached(update_stage stage) override
    {
        if (!tray_.table_)
            return;
        switch (stage) {
        case update_stage::identity:
            tray_.staged(location_, port_stage::identity, nullptr);
            break;
        case update_stage::switching:
            tray_.staged(location_, port_stage::switching, nullptr);
            break;
        case update_stage::bootloader:
            tray_.staged(location_, port_stage::bootloader, nullptr);
            break;
        }
    }

    void block_served(std::uint32_t offset, std::size_t image_size) override
    {
        // The meter runs outside the tray's lock and decides which blocks are worth a redraw; the
        // others end here.
        if (!meter_.block_served(offset, image_size, tray_.now_()))
            return;
        if (tray_.table_)
            tray_.staged(location_, port_stage::transfer, &meter_.state());
        else
            tray_.update(id_, &meter_.state());
    }

private:
    tray_status& tray_;
    const std::size_t id_;
    const std::string location_;
    progress_meter meter_; // this dongle's thread alone uses it
};

std::string render_tray_progress(const std::vector<std::pair<std::string, progress_state>>& dongles, int columns)
{
    std::string line;
    for (const auto& [location, state] : dongles) {
        // Rounded down, so 999 of 1000 gives 99%; an empty image counts as complete, which also
        // avoids dividing by zero.
        const std::size_t percent = state.total == 0 ? 100 : state.distinct * 100 / state.total;
        if (!line.empty())
            line += "  ";
        line += location + " " + std::to_string(percent) + "%";
    }
    // At 80 columns 79 characters remain; at 1 or fewer the line comes out empty, where a plain
    // subtraction could wrap round.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    line.resize(first_characters(line, room).size());
    return line;
}

// start_ calls the member now_, so now_ has to stay declared before it in the class.
tray_status::tray_status(status_display& display, bool station, clock_function now)
    : display_(display), station_(station), table_(display.takes_rows()), now_(std::move(now)), start_(now_())
{
    if (table_)
        display_.on_resize([this] { refresh(); });
}

tray_status::~tray_status()
{
    if (!table_)
        return;
    // The callback holds `this`, so it is dropped before the members go.
    display_.on_resize({});
    display_.show_status({}); // the summary above says it all
}

std::unique_ptr<transfer_progress> tray_status::progress_for(std::string location, bool again)
{
    std::lock_guard lock(mutex_);
    const std::size_t id = next_id_++;
    const auto before = rows_.find(location);
    // Takes back the failure that ended() counted: one failed attempt and a successful retry tally
    // as 1 updated, 0 failed. It has to look before the row is reset below.
    if (again && before != rows_.end() && before->second.stage == port_stage::failed && failed_ > 0)
        --failed_;
    if (table_) {
        rows_[location] = port_row{location, port_stage::waiting, {}, {}, 0, {}};
        redraw_table();
    } else {
        // Not shown until its first progress arrives through update().
        parts_.push_back({id, part{location, {}, false}});
    }
    return std::make_unique<dongle_progress>(*this, id, std::move(location));
}

void tray_status::ended(const std::string& location, bool success, const std::string& last_line, double seconds,
                        const std::string& log)
{
    std::lock_guard lock(mutex_);
    ++(success ? updated_ : failed_);
    const auto at = rows_.find(location);
    if (!table_ || at == rows_.end())
        return;
    at->second.stage = success ? port_stage::done : port_stage::failed;
    at->second.verdict = last_line;
    at->second.seconds = seconds;
    at->second.log = log;
    redraw_table();
}

void tray_status::left(const std::string& location)
{
    std::lock_guard lock(mutex_);
    const auto at = rows_.find(location);
    if (!table_ || at == rows_.end())
        return;
    // The row stays, but no longer reads as failed, so a later progress_for() leaves that failure
    // in the tally.
    at->second.stage = port_stage::unplugged;
    redraw_table();
}

void tray_status::refresh()
{
    std::lock_guard lock(mutex_);
    // The station's tally depends on elapsed time and is redrawn at each call; without it, only a
    // width other than the last drawn one matters.
    if (table_ && (station_ || display_.columns() != drawn_columns_))
        redraw_table();
}

void tray_status::staged(const std::string& location, port_stage stage, const progress_state* state)
{
    std::lock_guard lock(mutex_);
    const auto at = rows_.find(location);
    if (at == rows_.end())
        return;
    at->second.stage = stage;
    if (state != nullptr)
        at->second.progress = *state;
    redraw_table();
}

void tray_status::update(std::size_t id, const progress_state* state)
{
    std::lock_guard lock(mutex_);
    const auto at = std::find_if(parts_.begin(), parts_.end(), [id](const auto& p) { return p.first == id; });
    if (at == parts_.end())
        return;
    // Read before the erase invalidates the iterator; a part that was never on screen can go
    // without a redraw.
    const bool was_shown = at->second.shown;
    if (state == nullptr) {
        parts_.erase(at);
        if (!was_shown)
            return;
    } else {
        at->second.state = *state;
        at->second.shown = true;
    }
    redraw();
}

void tray_status::redraw()
{
    std::vector<std::pair<std::string, progress_state>> shown;
    for (const auto& [id, p] : parts_)
        if (p.shown)
            shown.emplace_back(p.location, p.state);
    display_.show_status(shown.empty() ? std::string() : render_tray_progress(shown, display_.columns()));
}

// Expects the caller to hold mutex_, as redraw() does. Rows are passed on in the map's string
// order, so "emu-10" comes before "emu-2" whichever started first.
void tray_status::redraw_table()
{
    const int columns = display_.columns();
    drawn_columns_ = columns;
    std::vector<port_row> rows;
    for (const auto& [location, row] : rows_)
        rows.push_back(row);
    std::vector<std::string> lines = render_tray_table(rows, columns, station_, display_.takes_colour());
    if (station_)
        lines.push_back(render_tray_tally(updated_, failed_, now_() - start_, columns));
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    display_.show_status(text);
}

} // namespace zt461k
