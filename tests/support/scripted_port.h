#pragma once
// A port as one run sees it: the emulated dongles behind it, what each
// enumeration lists edited as a test wants (an interface not there yet, a
// location that cannot be read, a failure), and every report the run writes
// counted, so that a test can tell which of two runs wrote to a dongle.
#include "hid_port.h"
#include "sleeper.h"
#include "transfer_interrupt.h"
#include "wake_signal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace zt461k::testing {

class scripted_port final : public hid_port {
public:
    // `call` counts this port's enumerations from 0; called on any thread.
    using edit = std::function<void(std::vector<hid_interface_info>& found, std::size_t call)>;

    explicit scripted_port(hid_port& inner, edit e = {}) : inner_(inner), edit_(std::move(e)) {}

    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override
    {
        std::vector<hid_interface_info> found = inner_.enumerate(vendor_id, product_id);
        const std::size_t call = calls++;
        if (edit_)
            edit_(found, call);
        return found;
    }

    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        return std::make_unique<counting_handle>(inner_.open(info), writes, on_write);
    }

    using write_hook = std::function<void(std::span<const std::uint8_t> report)>;

    std::atomic<std::uint64_t> writes{0};
    std::atomic<std::size_t> calls{0};
    // Called on the writing thread after each report written; set before a run.
    write_hook on_write;

private:
    class counting_handle final : public hid_handle {
    public:
        counting_handle(std::unique_ptr<hid_handle> inner, std::atomic<std::uint64_t>& writes, const write_hook& hook)
            : inner_(std::move(inner)), writes_(writes), hook_(hook)
        {
        }
        std::vector<std::uint8_t> output_reports() override { return inner_->output_reports(); }
        void set_input_callback(input_callback callback) override { inner_->set_input_callback(std::move(callback)); }
        void write(std::span<const std::uint8_t> report) override
        {
            ++writes_;
            inner_->write(report);
            if (hook_)
                hook_(report);
        }
        bool disconnected() const override { return inner_->disconnected(); }

    private:
        std::unique_ptr<hid_handle> inner_;
        std::atomic<std::uint64_t>& writes_;
        const write_hook& hook_;
    };

    hid_port& inner_;
    edit edit_;
};

// Sleeps the 1 ms polls for real, ending them when a frame comes as the
// tool's do, and cuts the long pauses to 1 ms; stateless, so every thread of
// a run may share it.
class short_pauses final : public sleeper {
public:
    void sleep_for(std::chrono::microseconds d) override
    {
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(d, std::chrono::milliseconds(1)));
    }
    bool sleep_until_raised(std::chrono::microseconds d, const wake_signal& signal, std::uint64_t seen) override
    {
        return signal.wait_for(d, seen);
    }
};

// A stop that the test's thread asks for while a run polls: `stop` once, or
// `stops` times.
class stop_flag final : public transfer_interrupt {
public:
    void hold() override {}
    bool requested() const override { return requests() != 0; }
    unsigned requests() const override { return stop ? std::max(1u, stops.load()) : stops.load(); }
    void hold_second() override { second_held = true; }
    std::atomic<bool> stop{false};
    std::atomic<unsigned> stops{0};
    std::atomic<bool> second_held{false};
};

} // namespace zt461k::testing
