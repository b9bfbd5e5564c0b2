// What every front end of the tool shares: the command line, the update
// sequence, and the mapping of their outcomes to the exit status.
#pragma once

#include "command_line.h"
#include "run_context.h"

#include <span>
#include <string_view>

namespace zt461k {

// The seams and policies of one run of the tool: a run's own, and the stream
// for usage errors.
struct tool_context : run_context {
    tool_context(hid_port& port_, line_writer& out_, line_writer& err_, sleeper& sleep_)
        : run_context(port_, out_, sleep_), err(err_)
    {
    }
    // The same run through another port and sleeper (a trace's).
    tool_context(const tool_context& from, hid_port& port_, sleeper& sleep_)
        : run_context(from, port_, sleep_), err(from.err)
    {
    }

    line_writer& err;
};

// Exit status 2 with a usage message on `err` for a command line that cannot
// be parsed or contradicts itself; 0 after --help; for --list 0 when a dongle
// was listed and 1 when none is attached; 1 with one line when another run
// has the dongle; otherwise the update's status, or 1 with a line on `out`
// when the platform's HID layer failed or an error nobody expected came up,
// and 1 when a record of --report could not be written. A line that could
// not be written to `out` is said once on `err`; the help, the version and a
// list then end with 1.
int run_tool(std::string_view program, std::span<const std::string_view> args, const tool_context& context);

// The same for a command line parsed already (a front end with options of its
// own parses the whole line once).
int run_tool(std::string_view program, const command_line& cl, const tool_context& context);

} // namespace zt461k
