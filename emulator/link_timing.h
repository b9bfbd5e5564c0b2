// When reports cross the emulated USB link. Instant, or full-speed interrupt
// transfers: 1 ms frames on a steady-clock grid, one host report per frame
// and one device report per frame.
#pragma once

#include "dongle_model.h"

#include <cstdint>

namespace zt461k::emu {

class link_timing {
public:
    // `usb_frames` false: every time asked for is `now`.
    link_timing(bool usb_frames, clock::time_point grid_start);

    // A host report handed over at `now` goes out in the first frame not
    // taken by an earlier host report, starting with the frame in progress;
    // returns the end of that frame, when the write is complete.
    clock::time_point host_report_sent(clock::time_point now);

    // A device report ready at `now` is delivered at the first frame boundary
    // after `now` that no earlier device report has taken.
    clock::time_point device_report_due(clock::time_point now);

private:
    std::int64_t frame_of(clock::time_point t) const;
    clock::time_point boundary(std::int64_t frame) const;

    bool usb_frames_;
    clock::time_point start_;
    std::int64_t next_out_ = 0;
    std::int64_t next_in_ = 0;
};

} // namespace zt461k::emu
