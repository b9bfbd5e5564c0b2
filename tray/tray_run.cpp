#include "tray_run.h"

#include "dongle_log.h"
#include "dongle_places.h"
#include "dongle_update.h"
#include "escape_controls.h"
#include "line_writer.h"
#include "ota_image.h"
#include "prefixed_line_writer.h"
#include "run_context.h"
#include "seconds_text.h"
#include "transfer_interrupt.h"
#include "tray_status.h"
#include "tray_watch.h"
#include "update_report.h"
#include "update_sequence.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <thread>

namespace zt461k {

namespace {

using namespace std::chrono_literals;

constexpr auto tray_poll_interval = 200ms;
// A dongle restarts at the end of its update and comes back within a second
// or two; a location empty for 3 s has seen its dongle taken out.
constexpr std::size_t departure_polls = 15;
// A dongle whose update failed before anything was written to it (caught
// while it was still being enumerated) is tried this often per plug-in.
constexpr std::size_t attempts_per_plug_in = 3;

// The update failed before anything was written to its dongle.
bool untouched(const dongle_outcome_record& r)
{
    return r.exit_status != 0 && !r.wrote && !r.refused;
}

// A dongle's lines without the one per block, which on the station's screen
// would push every other line out of sight within a second.
class without_block_lines final : public line_writer {
public:
    without_block_lines(line_writer& next, bool drop) : next_(next), drop_(drop) {}
    void line(std::string_view text) override
    {
        if (!drop_ || !text.starts_with("Rx data req offset="))
            next_.line(text);
    }

private:
    line_writer& next_;
    const bool drop_;
};

struct dongle_worker {
    // `log_folder`: where its whole transcript goes too; empty: nowhere.
    dongle_worker(line_writer& out, const std::string& where, bool quiet_blocks, const std::string& log_folder)
        : location(where), prefixed(out, where), lines(prefixed, quiet_blocks)
    {
        if (!log_folder.empty())
            log.emplace(lines, log_folder, where, std::chrono::system_clock::now());
    }

    // What the update writes to.
    line_writer& transcript() { return log ? static_cast<line_writer&>(*log) : lines; }

    const std::string location;
    prefixed_line_writer prefixed;
    without_block_lines lines;
    std::optional<dongle_log> log;
    std::unique_ptr<sleeper> own_sleep;
    std::unique_ptr<transfer_progress> progress;
    std::size_t attempt = 1;
    dongle_outcome_record result;
    bool recorded = true; // its record was written, or none was asked for
    bool logged = true;   // its log was written whole, or none was asked for
    // Its record waits until it is known whether another attempt takes its place.
    bool record_waits = false;
    std::atomic<bool> done{false};
    std::thread thread;
};

// What the summary keeps of an ended update.
struct ended_update {
    std::string location;
    dongle_outcome_record result;
    bool recorded = true;
    bool logged = true;
    bool record_waits = false;
    bool superseded = false; // tried again since
};

// The production line's stop for the running updates: the first Ctrl-C only
// ends the taking of new dongles, the second interrupts the updates.
class second_stop final : public transfer_interrupt {
public:
    explicit second_stop(const transfer_interrupt& inner) : inner_(inner) {}
    void hold() override {}
    bool requested() const override { return inner_.requests() >= 2; }

private:
    const transfer_interrupt& inner_;
};

std::string what_of(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return escape_controls(e.what());
    } catch (...) {
        return "an error of unknown kind";
    }
}

class tray {
public:
    // `stop`: what ends the running updates early, if anything.
    tray(std::string_view program, const update_options& values, const run_context& context, report_file* report,
         const std::string& log_folder, image_reader read_image, const transfer_interrupt* stop)
        : program_(program), values_(values), one_dongle_(values), context_(context), report_(report),
          log_folder_(log_folder), read_image_(std::move(read_image)), stop_(stop)
    {
        // The tray waits for the dongles; each update starts with its dongle there.
        one_dongle_.wait = false;
        if (context.status != nullptr)
            status_.emplace(*context.status, values.wait);
    }

    ~tray()
    {
        join_all();
        reap();
        settle_records();
    }
    tray(const tray&) = delete;
    tray& operator=(const tray&) = delete;

    // `attempt` > 1: the dongle there failed before anything was written to
    // it, and this attempt takes the place of the one before.
    void start(const std::string& location, std::size_t attempt = 1)
    {
        const bool again = attempt > 1;
        if (again) {
            const auto latest = std::find_if(ended_.rbegin(), ended_.rend(),
                                             [&location](const ended_update& e) { return e.location == location; });
            if (latest != ended_.rend()) {
                latest->superseded = true;
                settle_record(*latest);
            }
        }
        const bool quiet_blocks = status_ && status_->table();
        auto& w =
            *workers_.emplace_back(std::make_unique<dongle_worker>(context_.out, location, quiet_blocks, log_folder_));
        w.attempt = attempt;
        w.own_sleep = context_.make_sleeper();
        if (status_)
            w.progress = status_->progress_for(location, again);
        w.thread = std::thread([this, &w] { run(w); });
    }

    // Joins the workers that have ended and lets them go; returns what became
    // of each.
    std::vector<const ended_update*> reap()
    {
        std::vector<const ended_update*> now;
        for (auto it = workers_.begin(); it != workers_.end();) {
            dongle_worker& w = **it;
            if (!w.done) {
                ++it;
                continue;
            }
            if (w.thread.joinable())
                w.thread.join();
            now.push_back(&ended_.emplace_back(
                ended_update{w.location, std::move(w.result), w.recorded, w.logged, w.record_waits}));
            it = workers_.erase(it);
        }
        return now;
    }

    std::size_t running() const { return workers_.size(); }

    // The dongle at `location` has been pulled after its update.
    void left(const std::string& location)
    {
        for (ended_update& e : ended_)
            if (e.location == location)
                settle_record(e);
        if (status_)
            status_->left(location);
    }

    void refresh()
    {
        if (status_)
            status_->refresh();
    }

    void join_all()
    {
        for (auto& w : workers_)
            if (w->thread.joinable())
                w->thread.join();
    }

    // One line per dongle update, then "N updated, M failed". 0 only when
    // every one succeeded and every record and log was written.
    int summary()
    {
        join_all();
        reap();
        settle_records();
        std::size_t updated = 0;
        std::size_t failed = 0;
        bool records_whole = true;
        for (const ended_update& e : ended_) {
            records_whole = records_whole && e.recorded && e.logged;
            if (e.superseded)
                continue;
            const dongle_outcome_record& r = e.result;
            ++(r.exit_status == 0 ? updated : failed);
            context_.out.line(escape_controls(e.location) + ": " + r.last_line + " (" +
                              std::to_string(r.blocks_served) + " blocks, " + seconds_text(r.seconds) + " s)");
        }
        context_.out.line(std::to_string(updated) + " updated, " + std::to_string(failed) + " failed");
        return failed == 0 && records_whole ? 0 : 1;
    }

private:
    void run(dongle_worker& w)
    {
        try {
            w.result = update(w);
        } catch (...) {
            w.result.exit_status = 1;
            w.result.location = w.location;
            w.result.last_line = "Unexpected error: " + what_of(std::current_exception());
            w.transcript().line(w.result.last_line);
        }
        if (w.log) {
            w.log->finish(w.location);
            w.logged = w.log->error().empty();
        }
        if (status_)
            status_->ended(w.location, w.result.exit_status == 0, w.result.last_line, w.result.seconds,
                           w.log ? w.log->file_name() : std::string());
        w.result.attempt = static_cast<unsigned>(w.attempt);
        if (report_ != nullptr) {
            // A failure that the shift may try again is recorded once that is known.
            w.record_waits = values_.wait && untouched(w.result) && w.attempt < attempts_per_plug_in;
            if (!w.record_waits)
                w.recorded = append_record(*report_, w.lines, values_, w.result);
        }
        w.done = true;
    }

    // Writes the waiting record of `e`, which says whether `e` was superseded.
    void settle_record(ended_update& e)
    {
        if (!e.record_waits)
            return;
        e.record_waits = false;
        e.result.superseded = e.superseded;
        prefixed_line_writer lines(context_.out, e.location);
        e.recorded = append_record(*report_, lines, values_, e.result);
    }

    void settle_records()
    {
        for (ended_update& e : ended_)
            settle_record(e);
    }

    dongle_outcome_record update(dongle_worker& w)
    {
        dongle_job job;
        job.program = std::string(program_);
        job.location = w.location;
        job.locks = &context_.locks;
        job.shared_stop = stop_;
        job.progress = w.progress.get();
        dongle_outcome_record r =
            run_dongle_update(context_.port, w.transcript(), *w.own_sleep, one_dongle_, read_image_, job);
        w.progress.reset(); // its part of the status line goes with the update
        return r;
    }

    std::string_view program_;
    const update_options& values_;
    update_options one_dongle_;
    const run_context& context_;
    report_file* report_;
    const std::string& log_folder_;
    image_reader read_image_;
    const transfer_interrupt* stop_;
    std::optional<tray_status> status_;
    std::list<std::unique_ptr<dongle_worker>> workers_;
    std::list<ended_update> ended_;
};

bool stopped(const run_context& context)
{
    return context.interrupt != nullptr && context.interrupt->requested();
}

// "Stopping: no new dongles; 2 running updates finish (Ctrl-C again interrupts them)"
std::string stopping_line(std::size_t running)
{
    return "Stopping: no new dongles; " + std::to_string(running) + " running update" + (running == 1 ? "" : "s") +
           " finish" + (running == 1 ? "es" : "") + " (Ctrl-C again interrupts " + (running == 1 ? "it" : "them") + ")";
}

// The dongles attached now; none, after a line naming why, when the system
// could not list them.
std::optional<dongle_places> look(const run_context& context, const usb_ids& ids, std::string& last_error)
{
    try {
        dongle_places places = attached_places(context.port, ids);
        last_error.clear();
        return places;
    } catch (...) {
        const std::string why = "Cannot list the dongles: " + what_of(std::current_exception());
        if (why != last_error)
            context.out.line(why); // once while it lasts
        last_error = why;
        return std::nullopt;
    }
}

} // namespace

int run_tray(std::string_view program, const update_options& values, const run_context& context, report_file* report,
             const std::string& log_folder)
{
    line_writer& out = context.out;
    // The image is read once and every dongle is served the same bytes.
    const auto path = path_from_utf8(values.ota_file);
    const image_read file = context.read_image(path);
    const image_reader same_bytes = [&file](const std::filesystem::path&) { return file; };
    ota_image probe;
    if (!load_ota_image(probe, path, out, same_bytes))
        return 1; // no dongle could be written to
    const auto ids = read_usb_ids(values, out);
    if (!ids)
        return 1;

    // From here a stop is held: each dongle's transfer ends after its block,
    // and the summary is written. On the production line the first stop only
    // ends the taking of new dongles, and the second is the one that ends the
    // transfers. Elsewhere a report holds the second stop too, so that the
    // records of the interrupted updates are written.
    std::optional<second_stop> on_second;
    if (context.interrupt != nullptr) {
        if (values.wait) {
            context.interrupt->hold_second();
            on_second.emplace(*context.interrupt);
        } else if (report != nullptr) {
            context.interrupt->hold_second();
        } else {
            context.interrupt->hold();
        }
    }
    const transfer_interrupt* stop = on_second ? &*on_second : context.interrupt;

    tray batch(program, values, context, report, log_folder, same_bytes, stop);
    std::string list_error;
    if (!values.wait) {
        const std::optional<dongle_places> places = look(context, *ids, list_error);
        if (!places)
            return 1;
        if (!places->any()) {
            out.line(no_dongle_line(*ids));
            return 1;
        }
        if (places->unknown) {
            out.line(cannot_tell_apart_line());
            return 1;
        }
        for (const std::string& location : places->locations)
            batch.start(location);
        return batch.summary();
    }

    out.line("Waiting for dongles (" + ids_text(*ids) + "); Ctrl-C to stop");
    tray_watch watch(departure_polls, attempts_per_plug_in);
    int status = 0;
    bool told_unknown = false;
    while (!stopped(context)) {
        for (const ended_update* e : batch.reap())
            watch.ended(e->location, untouched(e->result));
        const std::optional<dongle_places> places = look(context, *ids, list_error);
        if (!places) {
            status = 1;
        } else {
            // An interface without a location is left alone and looked at
            // again at the next poll; the dongles that have one go on.
            if (places->unknown && !told_unknown) {
                out.line(cannot_tell_apart_line()); // once while it lasts
                status = 1;
            }
            told_unknown = places->unknown;
            for (const std::string& location : watch.poll(places->interfaces))
                batch.start(location, watch.attempt(location));
            for (const std::string& location : watch.left())
                batch.left(location);
        }
        batch.refresh();
        context.sleep.sleep_for(tray_poll_interval);
    }
    batch.reap();
    if (stopped(context) && batch.running() != 0)
        out.line(stopping_line(batch.running()));
    return batch.summary() == 0 && status == 0 ? 0 : 1;
}

} // namespace zt461k
