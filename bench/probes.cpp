/*
 * Wraps a writer, a sleeper, a port and its handles, passes each call through, and notes timings
 * in one shared probe_record. The writer opens the transfer window at the image-info line and
 * closes it once the success line is out; the counts of polls, lines, printing and writing grow
 * only in between. Request gaps are kept by the input callback regardless of the window. When a
 * request's line arrives, the writer joins the delivery stamp from the handle with the wake stamp
 * from the sleeper to split the reaction. The record is held by reference and must outlive all the
 * wrappers.
 */
#include "probes.h"

#include "ota_constants.h"

#include <ctime>
#include <fstream>

namespace zt461k::bench {

namespace {

// On Windows a thread's CPU time is GetThreadTimes, a call to the server under
// Wine: on the path from a frame to its line it would cost more than it shows.
#ifdef _WIN32
constexpr bool cheap_thread_cpu = false;
#else
constexpr bool cheap_thread_cpu = true;
#endif

double micros(std::chrono::nanoseconds d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

std::chrono::nanoseconds cpu_clock(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

class probing_handle final : public hid_handle {
public:
    probing_handle(std::unique_ptr<hid_handle> inner, probe_record& record) : inner_(std::move(inner)), record_(record)
    {
    }

    std::vector<std::uint8_t> output_reports() override { return inner_->output_reports(); }

    void set_input_callback(input_callback callback) override
    {
        // The lambda keeps `this`, so the wrapper must stay at one address while reports can
        // arrive; open() returns it behind a unique_ptr, which ensures that. The delivery is
        // stamped before cb runs, since cb may set off the very reaction being measured.
        inner_->set_input_callback([this, cb = std::move(callback)](std::span<const std::uint8_t> report) {
            if (report.size() > 9 && report[3] == APP_OTA_CMD_DATA_REQ)
                request_delivered(report[9] == 0);
            cb(report);
        });
    }

    void write(std::span<const std::uint8_t> report) override
    {
        const auto start = steady::now();
        inner_->write(report);
        if (record_.in_transfer())
            record_.writing += steady::now() - start;
    }

    std::weak_ptr<wake_source> input_source() override { return inner_->input_source(); }

    bool disconnected() const override { return inner_->disconnected(); }

private:
    void request_delivered(bool asks_for_block)
    {
        const auto now = steady::now();
        // A nonzero status still closes a gap below but leaves this stamp alone, so it stays that
        // of the last request for a block.
        if (asks_for_block)
            record_.last_request_delivery.store(now.time_since_epoch().count());
        if (record_.previous_request != steady::time_point{}) {
            const auto gap = now - record_.previous_request;
            ++record_.gaps;
            // Signed, so early requests offset late ones: with a floor of 6 ms, a gap of 5.8 ms
            // adds -0.2 ms and one of 6.7 ms adds 0.7 ms and also counts as late.
            record_.excess += gap - record_.floor_per_block;
            if (gap > record_.floor_per_block + std::chrono::microseconds(500))
                ++record_.late_gaps;
        }
        record_.previous_request = now;
    }

    std::unique_ptr<hid_handle> inner_;
    probe_record& record_;
};

} // namespace

std::chrono::nanoseconds thread_cpu_now()
{
    return cpu_clock(CLOCK_THREAD_CPUTIME_ID);
}

std::chrono::nanoseconds process_cpu_now()
{
    return cpu_clock(CLOCK_PROCESS_CPUTIME_ID);
}

std::chrono::nanoseconds thread_runqueue_wait_now()
{
    // Time on a CPU, time waiting on a run queue, time slices run; in ns.
    std::ifstream schedstat("/proc/thread-self/schedstat");
    long long on_cpu = 0, waiting = -1;
    // If the file cannot be opened or parsed, extraction fails and the negative marker goes back.
    if (!(schedstat >> on_cpu >> waiting))
        return std::chrono::nanoseconds(-1);
    return std::chrono::nanoseconds(waiting);
}

void probing_writer::line(std::string_view text)
{
    const auto start = steady::now();
    if (text == "send image info") {
        record_.transfer_start = start;
        record_.thread_cpu_start = thread_cpu_now();
        record_.process_cpu_start = process_cpu_now();
        record_.runqueue_wait_start = thread_runqueue_wait_now();
    } else if (text.starts_with("Rx data req offset=") && record_.in_transfer()) {
        const steady::time_point delivered{steady::duration(record_.last_request_delivery.load())};
        const double us = micros(start - delivered);
        record_.reaction_us_sum += us;
        ++record_.reactions;
        if (us > record_.reaction_us_max) {
            record_.reaction_us_max = us;
            // Delivered at 100 us, woken at 160, line at 200: 60 us of waking, 40 of work. If the
            // last signalled wake came before the delivery, all 100 us count as work, and with no
            // CPU reading from a matching wake the CPU share stays -1.
            const bool woken = record_.step_woke > delivered;
            const steady::time_point work_start = woken ? record_.step_woke : delivered;
            record_.slowest_wake_us = woken ? micros(record_.step_woke - delivered) : 0;
            record_.slowest_work_us = micros(start - work_start);
            record_.slowest_work_cpu_us =
                woken && cheap_thread_cpu ? micros(thread_cpu_now() - record_.step_woke_cpu) : -1;
        }
    }

    inner_.line(text);

    const auto end = steady::now();
    if (record_.in_transfer()) {
        record_.printing += end - start;
        ++record_.lines;
    }
    // Comes after the counting above, so the success line's own printing is still inside the
    // window.
    if (text == "OTA Success!" && record_.in_transfer()) {
        record_.transfer_end = end;
        record_.thread_cpu_end = thread_cpu_now();
        record_.process_cpu_end = process_cpu_now();
        record_.runqueue_wait_end = thread_runqueue_wait_now();
        record_.succeeded = true;
    }
}

void probing_sleeper::sleep_for(std::chrono::microseconds duration)
{
    if (record_.in_transfer())
        ++record_.polls;
    inner_.sleep_for(duration);
}

bool probing_sleeper::sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal,
                                         std::uint64_t seen)
{
    if (record_.in_transfer())
        ++record_.polls;
    const bool raised = inner_.sleep_until_raised(duration, signal, seen);
    woke(raised);
    return raised;
}

int probing_sleeper::sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                              std::uint64_t seen)
{
    if (record_.in_transfer())
        ++record_.polls;
    const int passed = inner_.sleep_steps_until_raised(step, steps, signal, seen);
    // Fewer steps passed than asked for means the signal ended the wait; a wait that ran its full
    // length leaves the last wake stamp untouched.
    woke(passed < steps);
    return passed;
}

void probing_sleeper::woke(bool raised)
{
    if (!raised || !record_.in_transfer())
        return;
    record_.step_woke = steady::now();
    if (cheap_thread_cpu)
        record_.step_woke_cpu = thread_cpu_now();
}

std::vector<hid_interface_info> probing_port::enumerate(std::uint16_t vendor_id, std::uint16_t product_id)
{
    return inner_.enumerate(vendor_id, product_id);
}

std::unique_ptr<hid_handle> probing_port::open(const hid_interface_info& info)
{
    return std::make_unique<probing_handle>(inner_.open(info), record_);
}

} // namespace zt461k::bench
