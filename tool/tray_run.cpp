/*
 * Updates many dongles side by side, one thread per dongle, from a single read of the image.
 * run_tray checks the image and the IDs, then either starts a worker for each location attached
 * now, or polls until stopped and starts one for each location that tray_watch reports as arrived.
 * Workers share the port, the settings, the report and the stop; each has its own line prefix and
 * result. The calling thread starts and joins them, and the summary is written once all have
 * ended.
 */
#include "tray_run.h"

#include "dongle_places.h"
#include "dongle_update.h"
#include "escape_controls.h"
#include "line_writer.h"
#include "machine_lock.h"
#include "ota_image.h"
#include "prefixed_line_writer.h"
#include "tool_main.h"
#include "tray_status.h"
#include "tray_watch.h"
#include "update_report.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <set>
#include <thread>

namespace zt461k {

namespace {

using namespace std::chrono_literals;

// The departure time depends on this too: 15 polls at 200 ms make the 3 s, plus whatever the polls
// themselves take.
constexpr auto tray_poll_interval = 200ms;
// A dongle restarts at the end of its update and comes back within a second
// or two; a location empty for 3 s has seen its dongle taken out.
constexpr std::size_t departure_polls = 15;

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// One dongle's update and everything its thread uses. The thread fills in the result, and the
// calling thread reads it only after joining.
struct dongle_worker {
    dongle_worker(line_writer& out, const std::string& where) : location(where), lines(out, where) {}

    const std::string location;
    prefixed_line_writer lines;
    // Null when the context has no factory; the update then uses the context's shared sleeper.
    std::unique_ptr<sleeper> own_sleep;
    std::unique_ptr<transfer_progress> progress;
    dongle_outcome_record result;
    // Set by the thread as its last step and read by reap(), so that joining there does not hold
    // up the polling.
    std::atomic<bool> done{false};
    std::thread thread;
};

// Owns the workers. The settings and the context are kept as references and must outlive it.
class tray {
public:
    tray(std::string_view program, const settings& values, const tool_context& context, report_file* report,
         image_reader read_image)
        : program_(program), values_(values), context_(context), report_(report), read_image_(std::move(read_image))
    {
        if (context.status != nullptr && !values.no_progress)
            status_.emplace(*context.status);
    }

    // Destroying a std::thread that is still joinable ends the program, so an exception in the
    // polling loop must also pass through a join. The members the threads use are still alive at
    // this point.
    ~tray() { join_all(); }
    tray(const tray&) = delete;
    tray& operator=(const tray&) = delete;

    void start(const std::string& location)
    {
        // The worker lives on the heap, so the reference its thread captures stays good while more
        // workers are added.
        auto& w = *workers_.emplace_back(std::make_unique<dongle_worker>(context_.out, location));
        if (context_.make_sleeper)
            w.own_sleep = context_.make_sleeper();
        if (status_)
            w.progress = status_->progress_for(location);
        // Started last: the sleeper and the progress must be in place before the thread looks at
        // them.
        w.thread = std::thread([this, &w] { run(w); });
    }

    // Joins the workers that have ended; returns their locations.
    std::vector<std::string> reap()
    {
        std::vector<std::string> ended;
        for (auto& w : workers_) {
            // A joined thread is no longer joinable, so each ended update is returned once. The
            // worker itself stays in the list, as the summary needs its result.
            if (w->thread.joinable() && w->done) {
                w->thread.join();
                ended.push_back(w->location);
            }
        }
        return ended;
    }

    void join_all()
    {
        for (auto& w : workers_)
            if (w->thread.joinable())
                w->thread.join();
    }

    // One line per dongle update, then "N updated, M failed". 0 only when
    // every one succeeded.
    int summary()
    {
        // Results are complete only after the join. With three workers of which one failed, the
        // last line is "2 updated, 1 failed" and the status 1; with no workers it is 0. A location
        // served twice counts twice.
        join_all();
        std::size_t updated = 0;
        for (const auto& w : workers_) {
            const dongle_outcome_record& r = w->result;
            if (r.status == 0)
                ++updated;
            context_.out.line(escape_controls(w->location) + ": " + r.last_line + " (" +
                              std::to_string(r.blocks_served) + " blocks, " + seconds_text(r.seconds) + " s)");
        }
        const std::size_t failed = workers_.size() - updated;
        context_.out.line(std::to_string(updated) + " updated, " + std::to_string(failed) + " failed");
        return failed == 0 ? 0 : 1;
    }

private:
    void run(dongle_worker& w)
    {
        w.result = update(w);
        if (report_ != nullptr)
            append_record(*report_, w.lines, w.location, values_, w.result);
        // Comes after the record is appended, so a worker seen as done has nothing left to write.
        w.done = true;
    }

    dongle_outcome_record update(dongle_worker& w)
    {
        // Lives until this function returns, so it covers the whole update but not the appending
        // of the record.
        std::optional<machine_lock> lock;
        if (context_.machine_lock_name) {
            lock.emplace(context_.lock_name_at(w.location));
            if (lock->result() != machine_lock::state::held) {
                dongle_outcome_record refused;
                // No update ran, so start and end are the same moment. The status keeps its
                // default of 1, which makes the summary count this dongle as failed.
                refused.start = refused.end = std::chrono::system_clock::now();
                refused.last_line = lock->result() == machine_lock::state::busy
                                        ? busy_line(program_, w.location)
                                        : "Cannot take the update lock " + lock->error();
                w.lines.line(refused.last_line);
                return refused;
            }
        }
        dongle_job job;
        job.location = w.location;
        job.timeout = values_.timeout;
        job.shared_stop = context_.interrupt;
        job.progress = w.progress.get();
        sleeper& sleep = w.own_sleep ? *w.own_sleep : context_.sleep;
        dongle_outcome_record r = run_dongle_update(context_.port, w.lines, sleep, values_, read_image_, job);
        w.progress.reset(); // its part of the status line goes with the update
        return r;
    }

    std::string_view program_;
    const settings& values_;
    const tool_context& context_;
    report_file* report_;
    image_reader read_image_;
    std::optional<tray_status> status_;
    std::list<std::unique_ptr<dongle_worker>> workers_;
};

// Without an interrupt nothing can ask for a stop, and the waiting loop runs on.
bool stopped(const tool_context& context)
{
    return context.interrupt != nullptr && context.interrupt->requested();
}

} // namespace

int run_tray(std::string_view program, const settings& values, const tool_context& context, report_file* report)
{
    line_writer& out = context.out;
    // The image is read once and every dongle is served the same bytes.
    const auto path = path_from_utf8(values.ota_file);
    const image_read file = context.read_image(path);
    // Refers to the local `file`, which is declared before the batch and so is destroyed after its
    // threads have been joined.
    const image_reader same_bytes = [&file](const std::filesystem::path&) { return file; };
    ota_image probe;
    // Only a check, made once before any thread starts; the probe is not used afterwards.
    if (!load_ota_image(probe, path, out, same_bytes))
        return 1; // no dongle could be written to
    const auto ids = read_usb_ids(values, out);
    if (!ids)
        return 1;

    // From here a stop is held: each dongle's transfer ends after its block,
    // and the summary is written.
    if (context.interrupt != nullptr)
        context.interrupt->hold();

    tray batch(program, values, context, report, same_bytes);
    if (!values.wait) {
        const dongle_places places = attached_places(context.port, *ids);
        if (!places.any()) {
            out.line(no_dongle_line(*ids));
            return 1;
        }
        // One interface without a location is enough to start nothing, even if others have theirs.
        if (places.unknown) {
            out.line(cannot_tell_apart_line());
            return 1;
        }
        for (const std::string& location : places.locations)
            batch.start(location);
        return batch.summary();
    }

    out.line("Waiting for dongles (" + ids_text(*ids) + "); Ctrl-C to stop");
    tray_watch watch(departure_polls);
    int status = 0;
    while (!stopped(context)) {
        // Ended updates are reported before the poll, so that this poll can already count the
        // location's absence.
        for (const std::string& location : batch.reap())
            watch.ended(location);
        const dongle_places places = attached_places(context.port, *ids);
        if (places.unknown) {
            out.line(cannot_tell_apart_line());
            status = 1;
            // Leaves the loop rather than the function: updates already running are still finished
            // and summed up.
            break;
        }
        for (const std::string& location : watch.poll({places.locations.begin(), places.locations.end()}))
            batch.start(location);
        context.sleep.sleep_for(tray_poll_interval);
    }
    // The summary is called first so that it is written even when the status is already 1.
    return batch.summary() == 0 && status == 0 ? 0 : 1;
}

} // namespace zt461k
