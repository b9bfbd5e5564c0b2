#include "tool_main.h"

#include "hid_port.h"
#include "line_writer.h"
#include "ota_session.h"
#include "update_sequence.h"

namespace zt461k {

int run_tool(std::string_view program, std::span<const std::string_view> args, hid_port& port, line_writer& out,
             line_writer& err, sleeper& sleep)
{
    const command_line cl = parse_command_line(args);
    switch (cl.result) {
    case command_line::outcome::usage_error:
        write_lines(err, usage_text(program));
        err.line(std::string(program) + ": error: " + cl.error);
        return 2;
    case command_line::outcome::help:
        write_lines(out, help_text(program));
        return 0;
    case command_line::outcome::run:
        break;
    }

    ota_session session(port, out, sleep);
    try {
        return run_update(session, cl.values);
    } catch (const hid_error& e) {
        out.line(std::string("HID error: ") + e.what());
        return 1;
    }
}

} // namespace zt461k
