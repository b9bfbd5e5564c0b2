// The update's transfer as the dongle saw it: from taking the image
// information to sending its last report (the final status, once the update
// is over). In seconds of the steady clock, which all programs on a machine
// share, so that a benchmark can join the windows of dongles side by side and
// time every host alike, whatever the host does before and after.
#pragma once

#include "dongle_model.h"

#include <optional>
#include <string>

namespace zt461k::uhid {

class transfer_window {
public:
    // After each of the host's reports that the model has taken.
    void taken(const emu::dongle_outcome& outcome, emu::clock::time_point now)
    {
        if (!begin_ && outcome.image_info_received)
            begin_ = now;
    }
    // As each of the dongle's reports goes to the host.
    void sent(emu::clock::time_point now)
    {
        if (begin_)
            end_ = now;
    }
    // "BEGIN,END" in seconds, or empty while no transfer has begun.
    std::string text() const;

private:
    std::optional<emu::clock::time_point> begin_;
    std::optional<emu::clock::time_point> end_;
};

} // namespace zt461k::uhid
