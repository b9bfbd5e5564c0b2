/*
 * Builds the real output streams, sleeper, signal handling and HID port, and hands them to
 * run_tool as one context. The context holds references to these objects, so all of them are
 * locals that outlive the call. run_tool's result becomes the process's exit status.
 */
#include "console_writer.h"
#include "entry_point.h"
#include "escape_controls.h"
#include "line_writer.h"
#include "lock_name.h"
#include "platform_hid_port.h"
#include "sleeper.h"
#include "tool_main.h"
#include "transfer_interrupt.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    return zt461k::tool_entry(argc, argv, [](std::span<const std::string_view> args) {
        zt461k::stream_line_writer out(stdout);
        zt461k::stream_line_writer err(stderr);
        const bool status_line = out.keep_status_on(stderr);
        // Without a status line the console gets a null pointer.
        zt461k::console_writer console(out, err, status_line ? &out : nullptr);
        zt461k::real_sleeper sleep;
        zt461k::signal_interrupt interrupt;
        // The console is built before this block so that the handler can still write through it
        // when making the port fails.
        try {
            const auto port = zt461k::make_platform_hid_port();
            zt461k::tool_context context{*port, console.out(), console.err(), sleep};
            context.interrupt = &interrupt;
            context.locks.machine = zt461k::default_machine_lock_name();
            context.status = console.status();
            return zt461k::run_tool("zt461k-ota", args, context);
        } catch (const std::exception& e) {
            // run_tool catches its own: what reaches here came before it,
            // mostly a HID library that would not initialise.
            console.out().line("HID error: " + zt461k::escape_controls(e.what()));
            return 1;
        }
    });
}
