#include "emulated_port.h"

#include "dongle_model.h"
#include "frame_waiter.h"
#include "link_timing.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace zt461k {

using emu::clock;

namespace {

class emulated_handle;

// Output report IDs of an interface that declares `count` of them; the update
// report 0x4F comes second, where the tool looks for it.
std::vector<std::uint8_t> report_ids(std::size_t count)
{
    std::vector<std::uint8_t> ids;
    for (std::uint8_t next = 0x02; ids.size() < count;) {
        if (ids.empty())
            ids.push_back(0x01);
        else if (ids.size() == 1)
            ids.push_back(APP_OTA_OUT_REPORT_ID);
        else
            ids.push_back(next++);
    }
    return ids;
}

} // namespace

// Every model call made for one dongle, its link's frame grid and the list of
// its open handles are guarded by one lock; the delivery threads never take it.
// Dongles do not share locks, so that each one's traffic runs as if it were
// alone.
struct emulated_hid_port::slot {
    slot(emu::dongle_model& m, link_model link, std::string where, std::uint64_t number)
        : model(m), timing(link == link_model::usb_full_speed, clock::now()), location(std::move(where)),
          path_prefix("emulated:" + std::to_string(number) + ":")
    {
    }

    void apply(const emu::dongle_effects& effects, std::uint64_t generation, clock::time_point ready);
    void pull_out();

    std::mutex mutex;
    emu::dongle_model& model;
    emu::link_timing timing;
    std::vector<emulated_handle*> handles;
    const std::string location;
    const std::string path_prefix; // "emulated:<number>:", then generation and interface
    bool plugged_in = true;
};

namespace {

class emulated_handle final : public hid_handle {
public:
    emulated_handle(std::shared_ptr<emulated_hid_port::slot> port, std::uint64_t generation, std::size_t index,
                    std::size_t report_count)
        : generation_(generation), index_(index), reports_(report_ids(report_count)), port_(std::move(port)),
          thread_([this] { deliver(); })
    {
    }

    ~emulated_handle() override
    {
        {
            std::lock_guard lock(port_->mutex);
            auto& list = port_->handles;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        {
            std::lock_guard lock(queue_mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    emulated_handle(const emulated_handle&) = delete;
    emulated_handle& operator=(const emulated_handle&) = delete;

    std::vector<std::uint8_t> output_reports() override { return reports_; }

    void set_input_callback(input_callback callback) override
    {
        std::lock_guard lock(callback_mutex_);
        callback_ = std::move(callback);
    }

    void write(std::span<const std::uint8_t> report) override
    {
        clock::time_point sent;
        {
            std::lock_guard lock(port_->mutex);
            check_attached();
            sent = port_->timing.host_report_sent(clock::now());
        }
        {
            std::lock_guard wait(write_wait_mutex_);
            write_wait_.wait_until(sent);
        }

        std::lock_guard lock(port_->mutex);
        check_attached();
        const emu::dongle_effects effects = port_->model.host_report(index_, report, sent);
        port_->apply(effects, generation_, sent);
    }

    bool disconnected() const override { return gone_.load(); }

    std::uint64_t generation() const { return generation_; }
    std::size_t index() const { return index_; }

    // Called with the port's lock held.
    void push(clock::time_point due, const emu::device_report& report)
    {
        {
            std::lock_guard lock(queue_mutex_);
            queue_.push_back({due, report});
        }
        wake_.notify_one();
    }

    // The interface has vanished: what was still on its way is lost, as it is
    // when a real device is pulled.
    void lose()
    {
        gone_.store(true);
        {
            std::lock_guard lock(queue_mutex_);
            queue_.clear();
        }
        wake_.notify_one();
        delivered_.notify_all();
    }

    // Returns once no callback is running and nothing due by `by` is queued.
    void wait_until_delivered(clock::time_point by)
    {
        std::unique_lock lock(queue_mutex_);
        delivered_.wait(
            lock, [this, by] { return stopping_ || (!delivering_ && (queue_.empty() || queue_.front().due > by)); });
    }

private:
    struct pending {
        clock::time_point due;
        emu::device_report report;
    };

    void check_attached() const
    {
        if (gone_.load())
            throw hid_error("write failed: the emulated device has been disconnected");
    }

    void deliver()
    {
#ifdef __linux__
        // A device report is due at a frame boundary. With the default 50 us
        // of timer slack this thread would wake, and deliver, that much later
        // than the link does.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
        std::unique_lock lock(queue_mutex_);
        while (!stopping_) {
            if (queue_.empty()) {
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                continue;
            }
            const clock::time_point due = queue_.front().due;
            if (clock::now() < due) {
#ifdef _WIN32
                // Sleeps without the lock, in short steps so that a close is
                // not kept waiting; a report queued meanwhile is due later.
                lock.unlock();
                delivery_wait_.wait_until(std::min(due, clock::now() + std::chrono::milliseconds(2)));
                lock.lock();
#else
                wake_.wait_until(lock, due,
                                 [this, due] { return stopping_ || queue_.empty() || queue_.front().due != due; });
#endif
                continue;
            }
            const emu::device_report report = queue_.front().report;
            queue_.pop_front();
            delivering_ = true;
            lock.unlock();
            {
                std::lock_guard cb(callback_mutex_);
                if (callback_)
                    callback_(report.bytes());
            }
            lock.lock();
            delivering_ = false;
            delivered_.notify_all();
        }
    }

    const std::uint64_t generation_;
    const std::size_t index_;
    const std::vector<std::uint8_t> reports_;
    std::shared_ptr<emulated_hid_port::slot> port_;
    std::atomic<bool> gone_{false};

    std::mutex callback_mutex_;
    input_callback callback_;

    std::mutex queue_mutex_;
    // A plain flag and condition variable: with MinGW-w64's GCC 12, a wait of
    // std::condition_variable_any on a std::stop_token now and then misses the
    // stop request, and closing the handle hangs.
    std::condition_variable wake_;
    std::deque<pending> queue_;
    bool stopping_ = false;
    bool delivering_ = false; // a report taken from the queue is in its callback
    std::condition_variable delivered_;

    std::mutex write_wait_mutex_;
    emu::frame_waiter write_wait_;
    emu::frame_waiter delivery_wait_; // the delivery thread's alone

    std::thread thread_; // last: it uses everything above
};

} // namespace

void emulated_hid_port::slot::apply(const emu::dongle_effects& effects, std::uint64_t generation,
                                    clock::time_point ready)
{
    for (const emu::device_report& report : effects.reports) {
        const clock::time_point due = timing.device_report_due(ready);
        for (emulated_handle* h : handles)
            if (h->generation() == generation && h->index() == report.interface_index)
                h->push(due, report);
    }
    if (effects.interfaces_changed) {
        const std::uint64_t current = model.generation();
        for (emulated_handle* h : handles)
            if (h->generation() != current)
                h->lose();
    }
}

void emulated_hid_port::slot::pull_out()
{
    plugged_in = false;
    for (emulated_handle* h : handles)
        h->lose();
}

std::string emulated_location(std::size_t n)
{
    return "emu-" + std::to_string(n);
}

emulated_hid_port::emulated_hid_port(link_model link) : link_(link) {}

emulated_hid_port::emulated_hid_port(emu::dongle_model& dongle, link_model link) : link_(link)
{
    plug(dongle, emulated_location(1));
}

emulated_hid_port::~emulated_hid_port() = default;

void emulated_hid_port::wait_until_delivered(clock::time_point by)
{
    std::vector<std::shared_ptr<slot>> tray;
    {
        std::lock_guard lock(mutex_);
        tray = slots_;
    }
    // A slot's lock keeps its handles from closing meanwhile; the delivery
    // threads never take it.
    for (const auto& s : tray) {
        std::lock_guard lock(s->mutex);
        for (emulated_handle* h : s->handles)
            h->wait_until_delivered(by);
    }
}

void emulated_hid_port::plug(emu::dongle_model& dongle, std::string location)
{
    std::lock_guard lock(mutex_);
    for (const auto& s : slots_)
        if (s->location == location)
            throw std::invalid_argument("a dongle is plugged in at " + location + " already");
    slots_.push_back(std::make_shared<slot>(dongle, link_, std::move(location), ++plugged_));
}

void emulated_hid_port::unplug(std::string_view location)
{
    std::shared_ptr<slot> pulled;
    {
        std::lock_guard lock(mutex_);
        const auto at =
            std::find_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s->location == location; });
        if (at == slots_.end())
            return;
        pulled = *at;
        slots_.erase(at);
    }
    std::lock_guard lock(pulled->mutex);
    pulled->pull_out();
}

std::vector<hid_interface_info> emulated_hid_port::enumerate(std::uint16_t vendor_id, std::uint16_t product_id)
{
    std::vector<std::shared_ptr<slot>> tray;
    {
        std::lock_guard lock(mutex_);
        tray = slots_;
    }
    std::vector<hid_interface_info> found;
    for (const auto& s : tray) {
        std::lock_guard lock(s->mutex);
        if (!s->plugged_in)
            continue;
        emu::dongle_model& model = s->model;
        const clock::time_point now = clock::now();
        const std::uint64_t before = model.generation();
        s->apply(model.enumeration(vendor_id, product_id, now), before, now);

        if (model.mode() == emu::dongle_mode::detached || model.vendor_id() != vendor_id ||
            model.product_id() != product_id)
            continue;
        const std::string generation = std::to_string(model.generation());
        const std::size_t count = model.interfaces().size();
        for (std::size_t i = 0; i < count; ++i)
            found.push_back({s->path_prefix + generation + ":" + std::to_string(i), vendor_id, product_id,
                             static_cast<int>(i), s->location});
    }
    return found;
}

std::unique_ptr<hid_handle> emulated_hid_port::open(const hid_interface_info& info)
{
    std::shared_ptr<slot> s;
    {
        std::lock_guard lock(mutex_);
        for (const auto& candidate : slots_)
            if (std::string_view(info.path).starts_with(candidate->path_prefix))
                s = candidate;
    }
    if (!s)
        throw hid_node_gone("cannot open " + info.path + ": no such emulated device");

    std::lock_guard lock(s->mutex);
    emu::dongle_model& model = s->model;
    const std::string expected = s->path_prefix + std::to_string(model.generation()) + ":";
    const auto interfaces = model.interfaces();
    const std::string_view path = info.path;
    std::size_t index = interfaces.size();
    if (s->plugged_in && path.starts_with(expected)) {
        const std::string_view rest = path.substr(expected.size());
        if (!rest.empty() && rest.size() < 4 &&
            std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            index = std::stoul(std::string(rest));
    }
    if (index >= interfaces.size())
        throw hid_node_gone("cannot open " + info.path + ": no such emulated device");
    if (interfaces[index].open_refused)
        throw hid_permission_error(info.path, "Permission denied");

    auto handle = std::make_unique<emulated_handle>(s, model.generation(), index, interfaces[index].output_reports);
    s->handles.push_back(handle.get());
    return handle;
}

} // namespace zt461k
