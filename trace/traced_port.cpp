/*
 * Wraps a HID port so that what passes through it is traced, while results and HID errors still
 * reach the caller. enumerate writes a listing when it differs from the last one for the same IDs;
 * open returns a traced_handle, which records reports both ways, refused writes, the disconnection
 * and the close. Sleepers wrapped by counting tell poll_clocks how many polls a thread has taken;
 * a write notes that count, and an incoming report is traced with the polls passed since. The port
 * owns the clocks, so it must outlive the handles and sleepers made from it.
 */
#include "traced_port.h"

#include "escape_controls.h"
#include "hex_form.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace zt461k {

// The polls of each counted thread: those its waits have taken, and the
// sleep it is in, whose steps pass with the clock as the inner sleeper's
// one sleep counts them.
struct traced_port::poll_clocks {
    using clock = std::chrono::steady_clock;
    struct thread_polls {
        std::uint64_t polls = 0;
        bool sleeping = false;
        clock::time_point start;
        std::chrono::microseconds step{0};
        int steps = 0;
        std::optional<std::uint64_t> at_write; // the polls at the thread's last write
    };

    // The polls of a thread as of this moment, which another thread may ask for while that one
    // sleeps. A finished sleep is already in t.polls; one still running is estimated from the
    // clock.
    std::uint64_t now(std::thread::id thread) const
    {
        const std::lock_guard lock(mutex);
        const auto found = threads.find(thread);
        if (found == threads.end())
            return 0;
        const thread_polls& t = found->second;
        // A step of zero or less would break the division below, so such a sleep adds nothing
        // until it ends.
        if (!t.sleeping || t.step.count() <= 0)
            return t.polls;
        const auto passed = static_cast<std::uint64_t>((clock::now() - t.start) / t.step);
        // The last step is left for end() to count, since the sleep is not over yet. With 3 polls
        // taken and 5 steps of 10 ms, 27 ms in gives 3 + 2 = 5; 80 ms in gives 3 + 4 = 7, not 11.
        return t.polls + std::min<std::uint64_t>(passed, static_cast<std::uint64_t>(std::max(t.steps - 1, 0)));
    }

    // The calling thread writes: its polls are counted from here.
    std::uint64_t written()
    {
        // now() locks the mutex itself and std::mutex cannot be locked twice by one thread, so it
        // is called before the lock. Nothing is lost between the two, as only the thread itself
        // changes its entry.
        const std::uint64_t polls = now(std::this_thread::get_id());
        const std::lock_guard lock(mutex);
        threads[std::this_thread::get_id()].at_write = polls;
        return polls;
    }
    // Polls of the calling thread since its own last write, through whichever handle; none if it
    // has not written while the polls were counted.
    std::optional<std::uint64_t> since_write() const
    {
        const std::uint64_t polls = now(std::this_thread::get_id());
        const std::lock_guard lock(mutex);
        const auto found = threads.find(std::this_thread::get_id());
        if (found == threads.end() || !found->second.at_write)
            return std::nullopt;
        return polls - *found->second.at_write;
    }
    void begin(std::chrono::microseconds step, int steps)
    {
        const std::lock_guard lock(mutex);
        thread_polls& t = threads[std::this_thread::get_id()];
        t.sleeping = true;
        t.start = clock::now();
        t.step = step;
        t.steps = steps;
    }
    // Replaces the estimate of now() with the number of steps that the sleeper says have passed.
    void end(int passed)
    {
        const std::lock_guard lock(mutex);
        thread_polls& t = threads[std::this_thread::get_id()];
        t.sleeping = false;
        t.polls += static_cast<std::uint64_t>(std::max(passed, 0));
    }

    mutable std::mutex mutex;
    std::map<std::thread::id, thread_polls> threads; // a thread that has not slept yet has taken no poll
    std::atomic<bool> counting{false};               // the run's sleepers are counted
};

namespace {

class counting_sleeper final : public sleeper {
public:
    counting_sleeper(sleeper& inner, traced_port::poll_clocks& clocks, std::unique_ptr<sleeper> owned = nullptr)
        : owned_(std::move(owned)), inner_(inner), clocks_(clocks)
    {
    }

    // Passed on uncounted: only the waits for a signal are polls.
    void sleep_for(std::chrono::microseconds duration) override { inner_.sleep_for(duration); }
    bool sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal, std::uint64_t seen) override
    {
        clocks_.begin(duration, 1);
        const bool raised = inner_.sleep_until_raised(duration, signal, seen);
        // A wait cut short by the signal is no completed poll, while one that ran its full time is
        // one.
        clocks_.end(raised ? 0 : 1);
        return raised;
    }
    int sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                 std::uint64_t seen) override
    {
        clocks_.begin(step, steps);
        const int passed = inner_.sleep_steps_until_raised(step, steps, signal, seen);
        clocks_.end(passed);
        return passed;
    }

private:
    std::unique_ptr<sleeper> owned_;
    sleeper& inner_;
    traced_port::poll_clocks& clocks_;
};

// The form that take_interface in trace_events.cpp reads back, with the texts escaped here because
// `info` holds them raw.
std::string interface_text(const hid_interface_info& info)
{
    std::string text = escape_controls(info.path);
    text += " (interface ";
    text += std::to_string(info.interface_number);
    if (!info.location.empty()) {
        text += ", location ";
        text += escape_controls(info.location);
    }
    text += ')';
    return text;
}

class traced_handle final : public hid_handle {
public:
    traced_handle(std::unique_ptr<hid_handle> inner, session_trace& trace, const hid_interface_info& info,
                  traced_port::poll_clocks& clocks)
        : inner_(std::move(inner)), trace_(trace), device_(trace.device_of(info)), interface_(info.interface_number),
          name_(interface_text(info)), clocks_(clocks)
    {
    }

    ~traced_handle() override
    {
        // The input callback uses this object's members, so the inner handle goes while they still
        // exist, and "closed" comes after the reports it delivered.
        inner_.reset(); // no callback runs from here on
        trace_.event("closed " + name_);
    }

    // Traced once per open: the replay needs them to list the interface as
    // the tool saw it, and the tool asks more than once.
    std::vector<std::uint8_t> output_reports() override
    {
        std::vector<std::uint8_t> reports = inner_->output_reports();
        // exchange sets the flag and tells its old value in one step, so that of two threads
        // asking at once only one writes the event.
        if (!reports_traced_.exchange(true)) {
            std::string text = "output reports of " + name_ + ":";
            if (reports.empty())
                text += " none";
            for (const std::uint8_t id : reports) {
                text += ' ';
                text += hex_form(id);
            }
            trace_.event(text);
        }
        return reports;
    }

    void set_input_callback(input_callback callback) override
    {
        // An empty callback is passed on as nullptr; wrapped in the lambda below it would no
        // longer look empty to the inner handle.
        if (!callback) {
            inner_->set_input_callback(nullptr);
            return;
        }
        inner_->set_input_callback([this, callback = std::move(callback)](std::span<const std::uint8_t> report) {
            // The point of the wait it came at, which a replay keeps to
            // whatever its clock does: polls since the last write.
            if (const auto polls = polls_since_write())
                trace_.event("USB device " + std::to_string(device_) + " interface " + std::to_string(interface_) +
                             ": next report after " + std::to_string(*polls) + " polls");
            // Traced before the callback runs, so that whatever the callback writes in answer
            // comes after the report in the trace.
            trace_.report(device_, interface_, usb_direction::in, report);
            callback(report);
        });
    }

    void write(std::span<const std::uint8_t> report) override
    {
        const std::thread::id writer = std::this_thread::get_id();
        // Taken before the inner write, so that a report arriving during it is measured from this
        // write and not the one before. Until counting is called writer_ stays empty, and reports
        // are traced without polls. The clocks' mutex is taken inside writer_mutex_, here as in
        // polls_since_write.
        if (clocks_.counting.load()) {
            const std::lock_guard lock(writer_mutex_);
            writer_ = writer;
            polls_at_write_ = clocks_.written();
        }
        // Traced ahead of the write, so that the answer cannot come before its request; a refused
        // report is thus in the trace too, followed by the refusal.
        trace_.report(device_, interface_, usb_direction::out, report);
        try {
            inner_->write(report);
        } catch (const hid_error& e) {
            trace_.event("write refused on " + name_ + ": " + escape_controls(e.what()));
            throw;
        }
    }

    std::weak_ptr<wake_source> input_source() override { return inner_->input_source(); }

    bool disconnected() const override
    {
        const bool gone = inner_->disconnected();
        // The flag is touched only once the device is gone: were it exchanged first, an early call
        // that found the device present would use up the one event.
        if (gone && !disconnection_traced_.exchange(true))
            trace_.event("disconnected " + name_);
        return gone;
    }

private:
    std::optional<std::uint64_t> polls_since_write() const
    {
        const std::lock_guard lock(writer_mutex_);
        if (!writer_)
            return std::nullopt;
        // The clock of the thread that wrote last, not of the one delivering the report. With 7
        // polls at the write and 10 now the result is 3; a count not past the noted one gives 0
        // instead of wrapping round.
        const std::uint64_t now = clocks_.now(*writer_);
        return now > polls_at_write_ ? now - polls_at_write_ : 0;
    }

    std::unique_ptr<hid_handle> inner_;
    session_trace& trace_;
    std::uint16_t device_;
    int interface_;
    std::string name_;
    traced_port::poll_clocks& clocks_;
    mutable std::mutex writer_mutex_;
    std::optional<std::thread::id> writer_; // the thread that wrote last, where the polls are counted
    std::uint64_t polls_at_write_ = 0;
    std::atomic<bool> reports_traced_{false};
    mutable std::atomic<bool> disconnection_traced_{false};
};

} // namespace

traced_port::traced_port(hid_port& inner, session_trace& trace)
    : inner_(inner), trace_(trace), clocks_(std::make_unique<poll_clocks>())
{
}

// Defined here because destroying clocks_ needs poll_clocks to be complete.
traced_port::~traced_port() = default;

// The caller keeps `inner` alive for as long as the returned sleeper is used; the overload below
// takes ownership instead.
std::unique_ptr<sleeper> traced_port::counting(sleeper& inner)
{
    clocks_->counting.store(true);
    return std::make_unique<counting_sleeper>(inner, *clocks_);
}

std::unique_ptr<sleeper> traced_port::counting(std::unique_ptr<sleeper> inner)
{
    clocks_->counting.store(true);
    // Refers to the sleeper itself, so it stays good when the unique_ptr moves into the wrapper.
    sleeper& held = *inner;
    return std::make_unique<counting_sleeper>(held, *clocks_, std::move(inner));
}

std::optional<std::uint64_t> traced_port::polls_since_write() const
{
    if (!clocks_->counting.load())
        return std::nullopt;
    return clocks_->since_write();
}

std::vector<hid_interface_info> traced_port::enumerate(std::uint16_t vendor_id, std::uint16_t product_id)
{
    std::vector<hid_interface_info> found = inner_.enumerate(vendor_id, product_id);
    std::string listing = "enumerated ";
    listing += hex_form(vendor_id);
    listing += ':';
    listing += hex_form(product_id);
    listing += ':';
    if (found.empty())
        listing += " none";
    for (const hid_interface_info& info : found) {
        listing += ' ';
        listing += interface_text(info);
    }
    std::size_t look = 0;
    {
        const std::lock_guard lock(mutex_);
        // Counts every enumeration, traced or not. If the fourth lists the same as the third
        // nothing is written, and a change at the fifth is written as "; look 5".
        look = ++looks_;
        // For IDs not seen before this is a new empty string, which equals no listing, so the
        // first one is traced even if it found nothing. The look is appended only after the
        // comparison, or no two listings would be equal.
        std::string& last = last_listing_[{vendor_id, product_id}];
        if (last == listing)
            return found;
        last = listing;
    }
    // Which of the run's enumerations saw the change: the replay shows it to
    // the same one, however the two runs' timing differs.
    listing += "; look ";
    listing += std::to_string(look);
    trace_.event(listing);
    return found;
}

std::unique_ptr<hid_handle> traced_port::open(const hid_interface_info& info)
{
    std::unique_ptr<hid_handle> inner;
    try {
        inner = inner_.open(info);
    } catch (const hid_open_refused& e) {
        // Which refusal it was, and the system's words: the replay refuses
        // the open the same way.
        const bool permission = dynamic_cast<const hid_permission_error*>(&e) != nullptr;
        trace_.event((permission ? "open refused for lack of permission: " : "open refused: ") + interface_text(info) +
                     ": " + escape_controls(e.reason()));
        throw;
    } catch (const hid_error& e) {
        trace_.event("open failed: " + interface_text(info) + ": " + escape_controls(e.what()));
        throw;
    }
    auto handle = std::make_unique<traced_handle>(std::move(inner), trace_, info, *clocks_);
    // Written before the caller gets the handle and can set a callback or write, so "opened" comes
    // ahead of the handle's reports.
    trace_.event("opened " + interface_text(info) + " as USB device " + std::to_string(trace_.device_of(info)));
    return handle;
}

} // namespace zt461k
