/*
 * Passes each served block with the current time to the meter, redraws the status line when the
 * meter says so, and blanks it at the end.
 */
#include "terminal_progress.h"

#include "status_display.h"

namespace zt461k {

void terminal_progress::block_served(std::uint32_t offset, std::size_t image_size)
{
    if (!meter_.block_served(offset, image_size, now_()))
        return;
    display_.show_status(render_progress(meter_.state(), display_.columns()));
    shown_ = true;
}

void terminal_progress::finish()
{
    if (!shown_)
        return;
    display_.show_status("");
    shown_ = false;
}

} // namespace zt461k
