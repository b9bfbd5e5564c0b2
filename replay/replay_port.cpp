#include "replay_port.h"

#include "hex_form.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace zt461k::replay {

namespace {

using clock = std::chrono::steady_clock;

// A recorded delay longer than a year is as good as never, and keeps the
// clock's arithmetic in range.
constexpr std::uint64_t longest_delay_us = std::uint64_t{366} * 24 * 3600 * 1'000'000;

class replay_handle;

std::string device_text(const recorded_device& d)
{
    std::string text = hex_form(d.vendor_id);
    text += ':';
    text += hex_form(d.product_id);
    if (!d.location.empty()) {
        text += " at ";
        text += d.location;
    }
    return text;
}

// Where the record does not name its interfaces (a USB capture), the replay does.
std::string interface_path(const recorded_session& session, std::size_t device, std::size_t interface)
{
    const std::string& path = session.devices[device].interfaces[interface].path;
    return path.empty() ? "replay:" + std::to_string(device) + ":" + std::to_string(interface) : path;
}

// The records of one place: a dongle at its location, in normal operation
// and in its bootloader. Places play side by side (the dongles of --all),
// each from the tool's last write there; the devices the record places
// nowhere share one.
struct timeline {
    std::vector<std::size_t> records;      // indices into the session's records, in order
    std::vector<std::size_t> hosts;        // positions in `records` of the host reports
    std::size_t played = 0;                // host reports the tool has written as recorded
    std::size_t next = 0;                  // position of the next record to play
    std::size_t flush_before = 0;          // positions before it are due at once: the tool wrote a later report already
    clock::time_point anchor_time;         // when the tool wrote the last host report it matched, or the start
    std::uint64_t anchor_us = 0;           // that report's recorded time
    std::optional<std::thread::id> writer; // the tool's thread that wrote that report
    std::uint64_t polls = 0;               // the polls that thread has taken since
    bool spent = false;                    // every record played, and what follows the record's end done

    // The position the cursor may not pass: the first host report the tool
    // has not written yet.
    std::size_t limit() const { return played < hosts.size() ? hosts[played] : records.size(); }
};

} // namespace

struct replay_port::state {
    explicit state(recorded_session s) : session(std::move(s))
    {
        const clock::time_point start = clock::now();
        std::map<std::string, std::size_t> places;
        for (const recorded_device& d : session.devices) {
            const auto [at, added] = places.try_emplace(d.location, timelines.size());
            if (added) {
                timelines.emplace_back();
                timelines.back().anchor_time = start;
            }
            timeline_of.push_back(at->second);
        }
        for (std::size_t i = 0; i < session.records.size(); ++i) {
            timeline& t = timelines[timeline_of[session.records[i].device]];
            if (session.records[i].kind == record_kind::host_to_device)
                t.hosts.push_back(t.records.size());
            t.records.push_back(i);
        }
        present.assign(session.devices.size(), false);
        delivery = std::thread([this] { deliver(); });
    }

    ~state()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        delivery.join();
    }

    // A change that an enumeration saw is due at that enumeration of the
    // replay's run, or a while after its time where the tool under replay
    // looks less often; one whose enumeration the record does not tell is due
    // a little before its time.
    clock::time_point due(const timeline& t, std::size_t position) const
    {
        if (position < t.flush_before)
            return clock::time_point::min();
        const session_record& r = session.records[t.records[position]];
        // Checked before any arithmetic: a file may hold any time at all.
        const std::uint64_t delay = r.time_us > t.anchor_us ? std::min(r.time_us - t.anchor_us, longest_delay_us) : 0;
        const auto at = t.anchor_time + std::chrono::microseconds(static_cast<std::int64_t>(delay));
        // A report the trace places in the tool's wait comes at that poll,
        // whatever the clock says.
        if (r.kind == record_kind::device_to_host && r.polls)
            return t.polls >= *r.polls ? clock::time_point::min() : clock::time_point::max();
        if (r.kind != record_kind::arrival && r.kind != record_kind::departure)
            return at;
        // A USB capture begins before the host program: what came and went
        // before the host's first report is as it was when the replay begins.
        if (r.look == 0 && t.played == 0 && (t.hosts.empty() || position < t.hosts.front()))
            return clock::time_point::min();
        if (r.look == 0)
            return at - change_lead;
        return looks >= r.look ? clock::time_point::min() : at + change_lag;
    }

    void apply(const session_record& r);
    void stop(std::string why);
    // What follows the record's end once the tool has played it all: the
    // dongle stays as the record left it where the recorded run ended by
    // itself; it goes away where the run was killed or the file cut short.
    void spend(timeline& t);
    // The calling thread's dongle has been played to its record's end, and
    // the thread has polled as long as the recorded one did before its stop.
    bool spent_here() const;
    // Plays the arrivals and departures due by `now` that nothing else
    // stands before; with `reports` the device reports too.
    void advance(clock::time_point now, bool reports);
    void deliver();
    std::string compare(std::size_t device, int interface, std::span<const std::uint8_t> report) const;
    // False when the write fails: past the end of a record whose run was killed.
    bool written(std::size_t device, int interface, std::span<const std::uint8_t> report);

    const recorded_session session;
    std::vector<timeline> timelines;
    std::vector<std::size_t> timeline_of; // of each device

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::size_t looks = 0; // enumerations so far
    std::vector<bool> present;
    std::vector<replay_handle*> handles;
    std::string divergence;
    std::optional<std::size_t> taken_away; // the record's last packet, where the dongle went away after it
    bool stopping = false;
    std::thread delivery; // last: it uses everything above
};

namespace {

class replay_handle final : public hid_handle {
public:
    replay_handle(std::shared_ptr<replay_port::state> state, std::size_t device, int interface,
                  std::vector<std::uint8_t> reports)
        : state_(std::move(state)), device_(device), interface_(interface), reports_(std::move(reports))
    {
    }

    ~replay_handle() override
    {
        const std::lock_guard lock(state_->mutex);
        auto& list = state_->handles;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    replay_handle(const replay_handle&) = delete;
    replay_handle& operator=(const replay_handle&) = delete;

    std::vector<std::uint8_t> output_reports() override { return reports_; }

    void set_input_callback(input_callback callback) override
    {
        const std::lock_guard lock(state_->mutex);
        callback_ = std::move(callback);
    }

    void write(std::span<const std::uint8_t> report) override
    {
        bool refused = gone_.load();
        if (!refused) {
            const std::lock_guard lock(state_->mutex);
            refused = !state_->written(device_, interface_, report);
        }
        if (refused)
            throw hid_error("write failed: the recorded device has gone");
    }

    bool disconnected() const override { return gone_.load(); }

    std::size_t device() const { return device_; }
    int interface() const { return interface_; }
    void lose() { gone_.store(true); }

    // Called with the state's lock held, which keeps a close waiting until
    // the callback has returned.
    void deliver(std::span<const std::uint8_t> report)
    {
        if (callback_ && !gone_.load())
            callback_(report);
    }

private:
    std::shared_ptr<replay_port::state> state_;
    const std::size_t device_;
    const int interface_;
    const std::vector<std::uint8_t> reports_;
    input_callback callback_; // guarded by the state's lock
    std::atomic<bool> gone_{false};
};

} // namespace

void replay_port::state::apply(const session_record& r)
{
    switch (r.kind) {
    case record_kind::arrival:
        present[r.device] = true;
        break;
    case record_kind::departure:
        present[r.device] = false;
        for (replay_handle* h : handles)
            if (h->device() == r.device)
                h->lose();
        break;
    case record_kind::device_to_host:
        for (replay_handle* h : handles)
            if (h->device() == r.device && h->interface() == r.interface)
                h->deliver(r.report);
        break;
    case record_kind::host_to_device:
        break;
    }
}

void replay_port::state::stop(std::string why)
{
    divergence = std::move(why);
    std::fill(present.begin(), present.end(), false);
    for (replay_handle* h : handles)
        h->lose();
    changed.notify_all();
}

void replay_port::state::spend(timeline& t)
{
    t.spent = true;
    if (session.ended || t.records.empty())
        return;
    const std::size_t last = session.records[t.records.back()].source_index;
    taken_away = std::max(taken_away.value_or(last), last);
    for (std::size_t d = 0; d < session.devices.size(); ++d)
        if (timeline_of[d] == static_cast<std::size_t>(&t - timelines.data()))
            present[d] = false;
    for (replay_handle* h : handles)
        if (&timelines[timeline_of[h->device()]] == &t)
            h->lose();
}

void replay_port::state::advance(clock::time_point now, bool reports)
{
    for (timeline& t : timelines) {
        while (divergence.empty() && t.next < t.limit()) {
            const session_record& r = session.records[t.records[t.next]];
            if (r.kind != record_kind::host_to_device) {
                if ((!reports && r.kind == record_kind::device_to_host) || due(t, t.next) > now)
                    break;
                apply(r);
            }
            ++t.next;
        }
        if (divergence.empty() && !t.spent && t.next == t.records.size() && t.played == t.hosts.size() &&
            !t.hosts.empty())
            spend(t);
    }
}

bool replay_port::state::spent_here() const
{
    const std::thread::id me = std::this_thread::get_id();
    const std::uint64_t polls = session.stop_polls;
    return std::any_of(timelines.begin(), timelines.end(),
                       [me, polls](const timeline& t) { return t.spent && t.writer == me && t.polls >= polls; });
}

void replay_port::state::deliver()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        advance(clock::now(), true);
        std::optional<clock::time_point> earliest;
        for (const timeline& t : timelines)
            if (divergence.empty() && t.next < t.limit())
                earliest = std::min(earliest.value_or(clock::time_point::max()), due(t, t.next));
        if (earliest && *earliest != clock::time_point::max())
            changed.wait_until(lock, *earliest);
        else
            changed.wait(lock);
    }
}

std::string replay_port::state::compare(std::size_t device, int interface, std::span<const std::uint8_t> report) const
{
    const timeline& t = timelines[timeline_of[device]];
    if (t.played == t.hosts.size()) {
        if (t.hosts.empty())
            return "the tool wrote to " + device_text(session.devices[device]) +
                   ", which the recorded host wrote nothing to";
        return "the tool wrote a report past the end of the record (its last report to the dongle is packet " +
               std::to_string(session.records[t.records[t.hosts.back()]].source_index) + ")";
    }
    const session_record& r = session.records[t.records[t.hosts[t.played]]];
    const std::string at = "at packet " + std::to_string(r.source_index) + " ";
    if (r.device != device)
        return at + "the tool wrote to " + device_text(session.devices[device]) + ", the recorded host to " +
               device_text(session.devices[r.device]);
    if (r.interface != interface)
        return at + "the tool wrote on interface " + std::to_string(interface) + ", the recorded host on interface " +
               std::to_string(r.interface);
    const std::size_t common = std::min(report.size(), r.report.size());
    for (std::size_t i = 0; i < common; ++i)
        if (report[i] != r.report[i])
            return at + "the tool's report differs from the recorded one at byte " + std::to_string(i) + ": sent " +
                   hex_form(report[i]) + ", recorded " + hex_form(r.report[i]);
    if (report.size() != r.report.size())
        return at + "the tool's report has " + std::to_string(report.size()) + " bytes, the recorded one " +
               std::to_string(r.report.size());
    return {};
}

bool replay_port::state::written(std::size_t device, int interface, std::span<const std::uint8_t> report)
{
    if (!divergence.empty())
        return true; // the replay has stopped answering
    timeline& spent = timelines[timeline_of[device]];
    if (!session.ended && !spent.hosts.empty() && spent.played == spent.hosts.size()) {
        // The recorded run was killed here: its dongle is gone, and the
        // write fails as a write to a dongle pulled out does.
        if (!spent.spent)
            spend(spent);
        return false;
    }
    std::string differs = compare(device, interface, report);
    if (!differs.empty()) {
        stop("The replay stopped: " + differs);
        return true;
    }
    timeline& t = timelines[timeline_of[device]];
    const std::size_t position = t.hosts[t.played++];
    t.flush_before = position;
    t.anchor_time = clock::now();
    t.anchor_us = session.records[t.records[position]].time_us;
    t.writer = std::this_thread::get_id();
    t.polls = 0;
    changed.notify_all();
    return true;
}

replay_port::replay_port(recorded_session session) : state_(std::make_shared<state>(std::move(session))) {}

replay_port::~replay_port() = default;

std::vector<hid_interface_info> replay_port::enumerate(std::uint16_t vendor_id, std::uint16_t product_id)
{
    const std::lock_guard lock(state_->mutex);
    ++state_->looks;
    state_->advance(clock::now(), false);
    std::vector<hid_interface_info> found;
    const recorded_session& session = state_->session;
    for (std::size_t d = 0; d < session.devices.size(); ++d) {
        const recorded_device& device = session.devices[d];
        if (!state_->present[d] || device.vendor_id != vendor_id || device.product_id != product_id)
            continue;
        for (std::size_t i = 0; i < device.interfaces.size(); ++i)
            found.emplace_back(interface_path(session, d, i), vendor_id, product_id, device.interfaces[i].number,
                               device.location);
    }
    return found;
}

std::unique_ptr<hid_handle> replay_port::open(const hid_interface_info& info)
{
    const std::lock_guard lock(state_->mutex);
    const recorded_session& session = state_->session;
    for (std::size_t d = 0; d < session.devices.size(); ++d) {
        const recorded_device& device = session.devices[d];
        if (!state_->present[d] || device.vendor_id != info.vendor_id || device.product_id != info.product_id)
            continue;
        for (std::size_t i = 0; i < device.interfaces.size(); ++i) {
            if (interface_path(session, d, i) != info.path)
                continue;
            const recorded_interface& recorded = device.interfaces[i];
            if (!recorded.open_refusal.empty()) {
                if (recorded.refused_for_permission)
                    throw hid_permission_error(info.path, recorded.open_refusal);
                throw hid_open_refused(info.path, recorded.open_refusal);
            }
            auto handle = std::make_unique<replay_handle>(state_, d, device.interfaces[i].number,
                                                          device.interfaces[i].output_reports);
            state_->handles.push_back(handle.get());
            return handle;
        }
    }
    throw hid_error("cannot open " + info.path + ": no such recorded device attached");
}

std::string replay_port::divergence() const
{
    const std::lock_guard lock(state_->mutex);
    if (!state_->divergence.empty())
        return state_->divergence;
    std::optional<std::size_t> unplayed;
    for (const timeline& t : state_->timelines)
        if (t.played < t.hosts.size()) {
            const std::size_t packet = state_->session.records[t.records[t.hosts[t.played]]].source_index;
            unplayed = std::min(unplayed.value_or(packet), packet);
        }
    if (!unplayed)
        return {};
    return "The replay stopped: the tool ended before packet " + std::to_string(*unplayed) +
           ", a report the recorded host wrote next";
}

bool replay_port::stopped_here() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->session.stopped_by_signal && state_->divergence.empty() && state_->spent_here();
}

void replay_port::poll(bool step)
{
    const std::lock_guard lock(state_->mutex);
    const std::thread::id me = std::this_thread::get_id();
    if (step)
        for (timeline& t : state_->timelines)
            if (t.writer == me)
                ++t.polls;
    state_->advance(clock::now(), true);
    state_->changed.notify_all();
}

std::string replay_port::ending() const
{
    const std::lock_guard lock(state_->mutex);
    if (state_->taken_away)
        return "replay: the trace ends at packet " + std::to_string(*state_->taken_away) +
               " without the traced run's end (it was killed, or the file was cut short): the dongle went away there";
    if (state_->session.stopped_by_signal)
        return "replay: the traced run was stopped by a signal at the trace's end: the tool was stopped there too";
    return {};
}

std::size_t replay_port::reports_recorded() const
{
    std::size_t recorded = 0;
    for (const timeline& t : state_->timelines)
        recorded += t.hosts.size();
    return recorded;
}

} // namespace zt461k::replay
