#include "tool_main.h"

#include "device_list.h"
#include "dongle_log.h"
#include "dongle_update.h"
#include "escape_controls.h"
#include "hex_form.h"
#include "hid_port.h"
#include "image_file.h"
#include "line_writer.h"
#include "ota_constants.h"
#include "same_file.h"
#include "session_trace.h"
#include "terminal_progress.h"
#include "traced_port.h"
#include "tray_run.h"
#include "update_report.h"
#include "update_sequence.h"

#include <exception>
#include <filesystem>
#include <optional>

namespace zt461k {

namespace {

int list_attached(const settings& values, const tool_context& context)
{
    const auto ids = read_usb_ids(values, context.out);
    if (!ids)
        return 1;
    return list_dongles(context.port, context.out, ids->product_id, ids->vendor_id, values.port);
}

// A command line whose options contradict each other, however it was parsed.
std::optional<std::string> conflict(const settings& values)
{
    if (values.all && !values.port.empty())
        return "argument --port: not allowed with argument --all";
    // The bootloader answers to these: a dongle in normal operation never
    // does, and the bootloader must not be told to enter update mode.
    const auto pid = parse_hex_id(values.usb_pid);
    const auto vid = parse_hex_id(values.usb_vid);
    if (pid == APP_OTA_BOOT_PID && vid == APP_OTA_BOOT_VID)
        return "argument -p/--usb_pid, -v/--usb_vid: " + hex_form(APP_OTA_BOOT_VID) + ":" + hex_form(APP_OTA_BOOT_PID) +
               " are the bootloader's IDs, not the dongle's normal ones";
    const std::filesystem::path image = path_from_utf8(values.ota_file);
    if (!values.report.empty() && names_same_file(path_from_utf8(values.report), image))
        return "argument --report: names the image file itself";
    if (!values.trace.empty()) {
        const std::filesystem::path trace = path_from_utf8(values.trace);
        if (names_same_file(trace, image))
            return "argument --trace: names the image file";
        if (!values.report.empty() && names_same_file(trace, path_from_utf8(values.report)))
            return "argument --trace: names the report file";
        if (!values.log.empty() && names_same_file(trace, path_from_utf8(values.log)))
            return "argument --trace: names the log folder";
    }
    return std::nullopt;
}

int run_job(std::string_view program, const command_line& cl, const tool_context& context);

// The run with its trace: opened before anything goes to a dongle, so that a
// trace that cannot be written stops the run before it starts.
int run_traced(std::string_view program, const command_line& cl, const tool_context& context)
{
    const std::string& path = cl.values.trace;
    std::string application = version_text(program);
    application.pop_back(); // its line end
    session_trace trace(path_from_utf8(path), application);
    if (!trace.ok()) {
        context.out.line("Cannot open the trace file " + escape_controls(path) + ": " +
                         escape_controls(trace.open_error()));
        return 1;
    }
    traced_port port(context.port, trace);
    const std::unique_ptr<sleeper> counted = port.counting(context.sleep);
    tool_context traced(context, port, *counted);
    if (context.make_sleeper)
        traced.make_sleeper = [&port, make = context.make_sleeper] { return port.counting(make()); };
    const int status = run_job(program, cl, traced);
    // A run that a signal stopped: its replay is stopped at the same poll
    // of the same wait.
    if (context.interrupt != nullptr && context.interrupt->requested())
        trace.event(stopped_event{port.polls_since_write()});
    trace.event(exit_status_event{status});
    trace.flush();
    const std::string lost = trace.write_error();
    if (lost.empty())
        return status;
    context.out.line("Cannot write the trace file " + escape_controls(path) + ": " + escape_controls(lost));
    return 1;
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
    return cl.values.trace.empty() ? run_job(program, cl, context) : run_traced(program, cl, context);
}

int run_job(std::string_view program, const command_line& cl, const tool_context& context)
{
    line_writer& out = context.out;
    // Listing only looks: no lock, so that it works while an update runs.
    if (cl.values.list)
        return list_attached(cl.values, context);

    std::optional<report_file> report;
    if (!cl.values.report.empty()) {
        const std::string& path = cl.values.report;
        report.emplace(path_from_utf8(path));
        if (!report->ok()) {
            out.line("Cannot open the report file " + escape_controls(path) + ": " +
                     escape_controls(report->open_error()));
            return 1;
        }
    }
    if (!cl.values.log.empty()) {
        if (const auto why = check_log_folder(cl.values.log)) {
            out.line("Cannot write to the log folder " + escape_controls(cl.values.log) + ": " + escape_controls(*why));
            return 1;
        }
    }
    if (cl.values.all) {
        run_context tray_context = context;
        if (cl.values.no_progress)
            tray_context.status = nullptr;
        return run_tray(program, cl.values, tray_context, report ? &*report : nullptr, cl.values.log);
    }

    // One dongle: the one at --port, or the one the update finds.
    std::optional<terminal_progress> progress;
    if (context.status != nullptr && !cl.values.no_progress)
        progress.emplace(*context.status);
    dongle_job job;
    job.program = std::string(program);
    job.location = cl.values.port;
    job.locks = &context.locks;
    job.progress = progress ? &*progress : nullptr;
    if (report && context.interrupt != nullptr) {
        // Held from the start, so that a stop at any moment still ends in a
        // record: before the transfer at the next wait, during it between
        // blocks. A second stop is held too: the record is written first.
        context.interrupt->hold_second();
        job.shared_stop = context.interrupt;
    } else {
        job.interrupt = context.interrupt;
    }
    std::optional<dongle_log> log;
    if (!cl.values.log.empty())
        log.emplace(out, cl.values.log, cl.values.port, std::chrono::system_clock::now());
    const dongle_outcome_record r = run_dongle_update(context.port, log ? static_cast<line_writer&>(*log) : out,
                                                      context.sleep, cl.values, context.read_image, job);
    bool whole = true;
    if (log) {
        log->finish(r.location);
        whole = log->error().empty();
    }
    if (report && !append_record(*report, out, cl.values, r))
        return 1;
    return whole ? r.exit_status : 1;
}

} // namespace

int run_tool(std::string_view program, std::span<const std::string_view> args, const tool_context& context)
{
    return run_tool(program, parse_command_line(args), context);
}

int run_tool(std::string_view program, const command_line& cl, const tool_context& context)
{
    int status = 1;
    try {
        status = run_command(program, cl, context);
    } catch (const hid_error& e) {
        context.out.line("HID error: " + escape_controls(e.what()));
    } catch (const std::exception& e) {
        context.out.line("Unexpected error: " + escape_controls(e.what()));
    } catch (...) {
        context.out.line("Unexpected error of unknown kind");
    }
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
