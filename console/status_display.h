// A status line kept below the console lines, such as the transfer's progress
// bar. The line writer that owns it clears it before each line and draws it
// again after, so that the scrollback holds the console lines alone.
#pragma once

#include <functional>
#include <string_view>

namespace zt461k {

class status_display {
public:
    virtual ~status_display() = default;
    // Replaces the status line with `text`, one line without a line end that
    // fits in columns(); empty: no status line.
    virtual void show_status(std::string_view text) = 0;
    // The width of the terminal in characters.
    virtual int columns() const = 0;
    // Whether the status may be several rows, separated by '\n' (each row
    // fitting in columns()), and whether they may be coloured.
    virtual bool takes_rows() const { return false; }
    virtual bool takes_colour() const { return false; }
    // From now on `redraw` is called, on a thread of the display's own, as
    // soon as the terminal's width has changed; none: no more calls, once any
    // running one has returned. Called from the thread that starts the
    // others. A display that hears of no change never calls it: its width is
    // read at each redraw.
    virtual void on_resize(std::function<void()> redraw) { (void)redraw; }
};

} // namespace zt461k
