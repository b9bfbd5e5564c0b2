/*
 * Turns moments into frame numbers counted from the grid start and back, while two independent
 * counters hold the next free frame for each direction.
 */
#include "link_timing.h"

#include <algorithm>

namespace zt461k::emu {

namespace {

constexpr clock::duration usb_frame = std::chrono::milliseconds(1);

} // namespace

link_timing::link_timing(bool usb_frames, clock::time_point grid_start) : usb_frames_(usb_frames), start_(grid_start) {}

std::int64_t link_timing::frame_of(clock::time_point t) const
{
    return static_cast<std::int64_t>((t - start_) / usb_frame);
}

clock::time_point link_timing::boundary(std::int64_t frame) const
{
    return start_ + frame * usb_frame;
}

clock::time_point link_timing::host_report_sent(clock::time_point now)
{
    if (!usb_frames_)
        return now;
    const std::int64_t frame = std::max(next_out_, frame_of(now));
    next_out_ = frame + 1;
    return boundary(frame + 1);
}

clock::time_point link_timing::device_report_due(clock::time_point now)
{
    if (!usb_frames_)
        return now;
    // A report ready 2.3 ms into the grid takes boundary 3, at 3 ms; a second one at the same
    // moment gets 4 ms.
    const std::int64_t frame = std::max(next_in_, frame_of(now) + 1);
    next_in_ = frame + 1;
    return boundary(frame);
}

} // namespace zt461k::emu
