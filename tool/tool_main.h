// What every front end of the tool shares: the command line, the update
// sequence, and the mapping of their outcomes to the exit status.
#pragma once

#include "command_line.h"
#include "image_file.h"
#include "lock_name.h"
#include "ota_session.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zt461k {

class status_display;

// The seams and policies of one run of the tool: the update's own seams, and
// what only the tool uses.
struct tool_context : update_seams {
    tool_context(hid_port& port_, line_writer& out_, line_writer& err_, sleeper& sleep_)
        : update_seams{port_, out_, sleep_}, err(err_)
    {
    }

    line_writer& err;
    // How the image file is read; a front end may serve images of its own.
    image_reader read_image = read_image_file;
    // The one-updater-per-machine lock to take before any device is opened;
    // none: not taken (the sim and the tests run side by side).
    std::optional<std::string> machine_lock_name;
    // Where the transfer's progress line is drawn (unless --no-progress);
    // none: the output is not a terminal and gets the lines alone.
    status_display* status = nullptr;
    // The lock of the dongle at a location, taken in place of the machine's
    // when the location is known (only where locks are taken at all).
    std::function<std::string(std::string_view)> lock_name_at = [](std::string_view at) {
        return location_lock_name(at);
    };
    // The sleeper of each dongle's thread under --all; none: they share `sleep`.
    std::function<std::unique_ptr<sleeper>()> make_sleeper;
};

// Exit status 2 with a usage message on `err` for a command line that cannot
// be parsed; 0 after --help; for --list 0 when a dongle was listed and 1 when
// none is attached; 1 with one line when another updater holds the machine
// lock; otherwise the update's status, or 1 with a line on `out` when the
// platform's HID layer failed. A line that could not be written to `out` is
// said once on `err`; the help, the version and a list then end with 1.
int run_tool(std::string_view program, std::span<const std::string_view> args, const tool_context& context);

// The same for a command line parsed already (a front end with options of its
// own parses the whole line once).
int run_tool(std::string_view program, const command_line& cl, const tool_context& context);

} // namespace zt461k
