#include "tool_main.h"

#include "access_advice.h"
#include "device_list.h"
#include "dongle_places.h"
#include "dongle_update.h"
#include "escape_controls.h"
#include "hid_port.h"
#include "line_writer.h"
#include "machine_lock.h"
#include "terminal_progress.h"
#include "tray_run.h"
#include "update_report.h"

#include "update_sequence.h"
#include <filesystem>

namespace zt461k {

namespace {

int list_attached(const settings& values, const tool_context& context)
{
    const auto ids = read_usb_ids(values, context.out);
    if (!ids)
        return 1;
    try {
        return list_dongles(context.port, context.out, ids->pid, ids->vid);
    } catch (const hid_error& e) {
        context.out.line("HID error: " + escape_controls(e.what()));
        return 1;
    }
}

// A command line whose options contradict each other, however it was parsed.
std::optional<std::string> conflict(const settings& values)
{
    if (values.all && !values.port.empty())
        return "argument --port: not allowed with argument --all";
    return std::nullopt;
}

int run_command(std::string_view program, const command_line& cl, const tool_context& context)
{
    line_writer& out = context.out;
    const std::optional<std::string> contradiction =
        cl.result == command_line::outcome::run ? conflict(cl.values) : std::nullopt;
    if (cl.result == command_line::outcome::usage_error || contradiction) {
        write_lines(context.err, usage_text(program));
        context.err.line(std::string(program) + ": error: " + escape_controls(contradiction.value_or(cl.error)));
        return 2;
    }
    switch (cl.result) {
    case command_line::outcome::usage_error:
        return 2;
    case command_line::outcome::help:
        write_lines(out, help_text(program));
        return 0;
    case command_line::outcome::version:
        write_lines(out, version_text(program));
        return 0;
    case command_line::outcome::run:
        break;
    }

    // Listing only looks: no lock, so that it works while an update runs.
    if (cl.values.list)
        return list_attached(cl.values, context);

    std::optional<report_file> report;
    if (!cl.values.report.empty()) {
        const std::string& path = cl.values.report;
        report.emplace(path_from_utf8(path));
        if (!report->ok()) {
            out.line("Cannot open the report file " + escape_controls(path) + ": " + report->error());
            return 1;
        }
    }
    if (cl.values.all)
        return run_tray(program, cl.values, context, report ? &*report : nullptr);

    // One dongle. Where the dongles' places are known, it is the one at its
    // place, in either mode; two places are two dongles, and neither is
    // taken.
    std::string location = cl.values.port;
    if (location.empty() && !cl.values.wait) {
        const auto pid = parse_hex_id(cl.values.usb_pid);
        const auto vid = parse_hex_id(cl.values.usb_vid);
        if (pid && vid) {
            const dongle_places places = attached_places(context.port, usb_ids{*pid, *vid});
            if (!places.unknown && places.locations.size() > 1) {
                out.line(several_dongles_line(places.locations));
                return 1;
            }
            if (!places.unknown && places.locations.size() == 1)
                location = places.locations.front();
        }
    }

    std::optional<machine_lock> lock;
    if (context.machine_lock_name) {
        lock.emplace(location.empty() ? *context.machine_lock_name : context.lock_name_at(location));
        if (lock->result() == machine_lock::state::busy) {
            out.line(location.empty() ? "Another " + std::string(program) +
                                            " is updating a dongle on this machine; run again when it has ended"
                                      : busy_line(program, location));
            return 1;
        }
        if (lock->result() == machine_lock::state::failed) {
            out.line("Cannot take the update lock " + lock->error());
            return 1;
        }
    }

    std::optional<terminal_progress> progress;
    if (context.status != nullptr && !cl.values.no_progress)
        progress.emplace(*context.status);
    dongle_job job;
    job.location = location;
    job.timeout = cl.values.timeout;
    job.interrupt = context.interrupt;
    job.progress = progress ? &*progress : nullptr;
    const dongle_outcome_record r =
        run_dongle_update(context.port, out, context.sleep, cl.values, context.read_image, job);
    if (report)
        append_record(*report, out, location, cl.values, r);
    return r.status;
}

} // namespace

int run_tool(std::string_view program, std::span<const std::string_view> args, const tool_context& context)
{
    return run_tool(program, parse_command_line(args), context);
}

int run_tool(std::string_view program, const command_line& cl, const tool_context& context)
{
    const int status = run_command(program, cl, context);
    const std::string lost = context.out.write_error();
    if (lost.empty())
        return status;
    context.err.line(std::string(program) + ": error: cannot write to standard output: " + lost);
    // An update's status is the dongle's verdict, whatever became of its
    // lines; the help, the version and the list are nothing but their lines.
    const bool update = cl.result == command_line::outcome::run && !cl.values.list;
    return update ? status : 1;
}

} // namespace zt461k
