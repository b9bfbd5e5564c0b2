/*
 * Runs one dongle's update and turns whatever it throws into a line and status 1. The caller's
 * writer and progress display are wrapped, so that the last line and the number of blocks are at
 * hand for the record. Writer, guard, progress and claim are built before the session that works
 * with them, and the session is taken down before them. The record is filled from the session
 * first, then from the wrappers.
 */
#include "dongle_update.h"

#include "access_advice.h"
#include "escape_controls.h"
#include "hid_port.h"
#include "line_writer.h"
#include "ota_session.h"
#include "transfer_progress.h"
#include "update_guard.h"
#include "update_report.h"
#include "update_sequence.h"

#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace zt461k {

namespace {

// Counts the blocks served for the summary and the report, and passes them on
// to the progress display, if any.
class counting_progress final : public transfer_progress {
public:
    explicit counting_progress(transfer_progress* next) : next_(next) {}
    void stage_reached(update_stage stage) override
    {
        if (next_ != nullptr)
            next_->stage_reached(stage);
    }
    void block_served(std::uint32_t offset, std::size_t image_size) override
    {
        // Counted with or without a display, and a block asked for twice counts twice.
        ++served;
        if (next_ != nullptr)
            next_->block_served(offset, image_size);
    }
    std::uint64_t served = 0;

private:
    transfer_progress* next_;
};

// Passes every line on and keeps the last one the update itself wrote: the
// device's delivery thread writes lines of its own in between.
class last_line_keeper final : public line_writer {
public:
    explicit last_line_keeper(line_writer& out) : out_(out) {}
    void line(std::string_view text) override
    {
        // Lines from other threads go out too but are not kept. The lock is released before the
        // line is passed on, so `out_` is never called with it held.
        if (std::this_thread::get_id() == owner_) {
            const std::lock_guard lock(mutex_);
            last_.assign(text);
        }
        out_.line(text);
    }
    std::string last_line() const
    {
        const std::lock_guard lock(mutex_);
        return last_;
    }

private:
    line_writer& out_;
    // The thread that constructs the keeper is the one whose lines are kept, so it has to be built
    // on the thread that runs the update.
    const std::thread::id owner_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::string last_;
};

const lock_names no_locks{};

} // namespace

dongle_outcome_record run_dongle_update(hid_port& port, line_writer& out, sleeper& sleep, const update_options& values,
                                        const image_reader& read_image, const dongle_job& job)
{
    dongle_outcome_record r;
    r.start = std::chrono::system_clock::now();
    // The duration comes from the steady clock, so setting the system's clock during an update
    // does not distort it.
    const auto started = std::chrono::steady_clock::now();

    last_line_keeper lines(out);
    update_guard guard(sleep, values.timeout, job.shared_stop);
    if (values.wait)
        guard.limit_from_arrival();
    counting_progress progress(job.progress);
    dongle_claim claim(job.locks != nullptr ? *job.locks : no_locks, job.program);
    // A shared stop reaches the transfer through the guard, which was given it above, and takes
    // precedence over the job's own interrupt.
    transfer_interrupt* interrupt = job.shared_stop != nullptr ? &guard : job.interrupt;
    // Built inside the catch-all: what it needs (memory, a Windows event) may
    // be refused too, and that ends the update with its line like any other
    // failure.
    std::optional<ota_session> session;
    // Handlers are tried in order, so the specific ones stand before std::exception, which would
    // otherwise take what derives from it.
    try {
        session.emplace(update_seams{port, lines, guard, interrupt});
        session->location = job.location;
        session->progress = &progress;
        r.exit_status = run_update(*session, values, read_image, claim, [&guard] { guard.limit_from_now(); });
    } catch (const update_cut_short& e) {
        lines.line(e.what());
        r.exit_status = 1;
    } catch (const hid_open_refused& e) {
        lines.line(refusal_line(e));
        r.exit_status = 1;
    } catch (const hid_error& e) {
        lines.line("HID error: " + escape_controls(e.what()));
        r.exit_status = 1;
    } catch (const std::exception& e) {
        lines.line("Unexpected error: " + escape_controls(e.what()));
        r.exit_status = 1;
    } catch (...) {
        lines.line("Unexpected error of unknown kind");
        r.exit_status = 1;
    }
    if (session) {
        // The session is there even when run_update threw, so a failed update also records its
        // location and whether it wrote.
        session->dev.close();
        r.location = session->location;
        r.wrote = session->dev.writes > 0;
        if (session->image.loaded) {
            r.image_version = printable_version(session->image.ota_file_version);
            r.image_size = session->image.ota_file_size;
        }
        // Taking the session down before the values below are read includes the time this takes in
        // `seconds`.
        session.reset();
    } else {
        // Building the session itself failed, so only the location asked for is known.
        r.location = job.location;
    }
    r.refused = claim.refused();
    r.end = std::chrono::system_clock::now();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.last_line = lines.last_line();
    r.blocks_served = progress.served;
    return r;
}

bool append_record(report_file& report, line_writer& out, const update_options& values, const dongle_outcome_record& r)
{
    // Copies just the update_record part: `wrote` and `refused` do not reach the report.
    update_record entry = r;
    entry.image_path = values.ota_file;
    if (const auto error = report.append(entry)) {
        out.line("Cannot write the report: " + escape_controls(*error));
        return false;
    }
    return true;
}

} // namespace zt461k
