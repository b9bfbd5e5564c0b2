#include "tray_status.h"

#include "status_display.h"

#include <algorithm>

namespace zt461k {

class tray_status::dongle_progress final : public transfer_progress {
public:
    dongle_progress(tray_status& tray, std::size_t id) : tray_(tray), id_(id) {}
    ~dongle_progress() override { tray_.update(id_, nullptr); }
    dongle_progress(const dongle_progress&) = delete;
    dongle_progress& operator=(const dongle_progress&) = delete;

    void block_served(std::uint32_t offset, std::size_t image_size) override
    {
        if (meter_.block_served(offset, image_size, tray_.now_()))
            tray_.update(id_, &meter_.state());
    }

private:
    tray_status& tray_;
    const std::size_t id_;
    progress_meter meter_; // this dongle's thread alone uses it
};

std::string render_tray_progress(const std::vector<std::pair<std::string, progress_state>>& dongles, int columns)
{
    std::string line;
    for (const auto& [location, state] : dongles) {
        const std::size_t percent = state.total == 0 ? 100 : state.distinct * 100 / state.total;
        if (!line.empty())
            line += "  ";
        line += location + " " + std::to_string(percent) + "%";
    }
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    if (line.size() > room)
        line.resize(room);
    return line;
}

tray_status::tray_status(status_display& display, clock_function now) : display_(display), now_(std::move(now)) {}

std::unique_ptr<transfer_progress> tray_status::progress_for(std::string location)
{
    std::lock_guard lock(mutex_);
    const std::size_t id = next_id_++;
    parts_.push_back({id, part{std::move(location), {}, false}});
    return std::make_unique<dongle_progress>(*this, id);
}

void tray_status::update(std::size_t id, const progress_state* state)
{
    std::lock_guard lock(mutex_);
    const auto at = std::find_if(parts_.begin(), parts_.end(), [id](const auto& p) { return p.first == id; });
    if (at == parts_.end())
        return;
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

} // namespace zt461k
