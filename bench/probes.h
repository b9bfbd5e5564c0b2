// Thin wrappers around the tool's seams that see where a transfer's time goes
// without changing what passes through them: the real port, the real 1 ms
// sleeps, and a line writer that really formats and writes every line.
#pragma once

#include "hid_port.h"
#include "line_writer.h"
#include "sleeper.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace zt461k::bench {

using steady = std::chrono::steady_clock;

// CPU time of the calling thread, and of the whole process.
std::chrono::nanoseconds thread_cpu_now();
std::chrono::nanoseconds process_cpu_now();
// How long the calling thread has waited for a core while it could run (the
// kernel's schedstat); negative where unknown.
std::chrono::nanoseconds thread_runqueue_wait_now();

// What the probes saw, shared by all of them.
struct probe_record {
    // The transfer window: "send image info" to "OTA Success!".
    steady::time_point transfer_start{}, transfer_end{};
    std::chrono::nanoseconds thread_cpu_start{}, thread_cpu_end{};
    std::chrono::nanoseconds process_cpu_start{}, process_cpu_end{};
    std::chrono::nanoseconds runqueue_wait_start{}, runqueue_wait_end{};
    bool succeeded = false;

    // Inside the window.
    long polls = 0;
    long lines = 0;
    std::chrono::nanoseconds printing{};
    std::chrono::nanoseconds writing{};
    // From the delivery of a data request to the tool printing it, summed and
    // at worst, in microseconds.
    double reaction_us_sum = 0;
    double reaction_us_max = 0;
    long reactions = 0;
    // The slowest reaction in two parts: from the delivery to the return of
    // the wait's step that it ended (none when the request was there at the
    // first look), and from then to the line, the tool's own work, with the
    // main thread's CPU time in it where a thread's CPU clock is cheap to read.
    double slowest_wake_us = 0;
    double slowest_work_us = 0;
    double slowest_work_cpu_us = -1; // -1: not measured
    // When the last step that a frame ended returned, and the main thread's
    // CPU time then.
    steady::time_point step_woke{};
    std::chrono::nanoseconds step_woke_cpu{};

    // Set on the delivery thread, read by the main thread.
    std::atomic<steady::rep> last_request_delivery{0};

    // Kept by the delivery thread alone, read once it has ended: the gaps
    // between consecutive data requests (the final status included), and
    // those that came later than the link floor's gap plus half a frame.
    std::chrono::nanoseconds floor_per_block{};
    steady::time_point previous_request{};
    long gaps = 0;
    long late_gaps = 0;
    std::chrono::nanoseconds excess{}; // over the floor's gap, summed over all gaps

    bool in_transfer() const { return transfer_start != steady::time_point{} && transfer_end == steady::time_point{}; }
};

// Keeps the transfer window and the per-line figures without a lock: the
// healthy dongle of the benchmark sends no bad frame, so the delivery thread
// never prints and every line comes from the main thread.
class probing_writer final : public line_writer {
public:
    probing_writer(line_writer& inner, probe_record& record) : inner_(inner), record_(record) {}
    void line(std::string_view text) override;

private:
    line_writer& inner_;
    probe_record& record_;
};

class probing_sleeper final : public sleeper {
public:
    explicit probing_sleeper(probe_record& record) : record_(record) {}
    void sleep_for(std::chrono::microseconds duration) override;
    bool sleep_until_raised(std::chrono::microseconds duration, const wake_signal& signal, std::uint64_t seen) override;
    int sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                 std::uint64_t seen) override;

private:
    void woke(bool raised);

    real_sleeper inner_;
    probe_record& record_;
};

class probing_port final : public hid_port {
public:
    probing_port(hid_port& inner, probe_record& record) : inner_(inner), record_(record) {}
    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override;
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override;

private:
    hid_port& inner_;
    probe_record& record_;
};

} // namespace zt461k::bench
