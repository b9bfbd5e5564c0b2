// Runs the whole tool, in process, against the emulated dongle, and keeps
// what a test needs to judge the run: exit status, both transcripts, the
// dongle's verdict and the host traffic it received.
#pragma once

#include "demo_image.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "scenarios.h"
#include "sleeper.h"
#include "support/unique_name.h"
#include "tool_main.h"
#include "transfer_interrupt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zt461k::testing {

// A 1 ms poll does not sleep: it waits until the emulated dongle's answers due
// by the poll's end have been delivered (when there is a dongle), and then
// counts, so that a wait sees at its next look whatever the dongle has sent
// by then, on a loaded machine as on an idle one.
// The long pauses of the sequence (2 s, 0.1 s) are recorded and skipped. A
// run that polls more than `poll_budget` times, or pauses more than
// `pause_budget` times, is stopped with a hid_error, so a host that waits for
// ever fails instead of hanging the test.
class test_sleeper final : public sleeper {
public:
    explicit test_sleeper(long budget, emulated_hid_port* port = nullptr) : poll_budget(budget), port_(port) {}

    void sleep_for(std::chrono::microseconds d) override
    {
        slept += d;
        if (d > std::chrono::milliseconds(1)) {
            if (long_sleeps.size() >= pause_budget)
                throw hid_error("test stopped the run: pause budget exhausted");
            long_sleeps.push_back(d);
            return;
        }
        if (port_)
            port_->wait_until_delivered(std::chrono::steady_clock::now() + d);
        if (++polls > poll_budget)
            throw hid_error("test stopped the run: poll budget exhausted");
    }

    long poll_budget;
    std::size_t pause_budget = 1000;
    // The run's time as its waits count it: every pause and poll in full.
    std::chrono::microseconds slept{0};
    long polls = 0;
    std::vector<std::chrono::microseconds> long_sleeps;

private:
    emulated_hid_port* port_;
};

struct update_run {
    int status = -1;
    std::vector<std::string> out;
    std::vector<std::string> err;
    emu::dongle_outcome outcome;
    std::vector<emu::received_report> received;
    long polls = 0;
    std::vector<std::chrono::microseconds> long_sleeps;
};

// Writes `image` to a file of its own and returns the path.
inline std::filesystem::path write_image_file(const std::vector<std::uint8_t>& image)
{
    const auto dir = std::filesystem::temp_directory_path() / "zt461k-tests";
    std::filesystem::create_directories(dir);
    const auto path = dir / (unique_name("image") + ".bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return path;
}

// The emulated port behind a gate that refuses the opens a test picks: for
// lack of permission, as hidapi does for a root-only hidraw node, or as held
// by the system, as Windows does for a keyboard.
class refusing_port final : public hid_port {
public:
    // What a test makes of each listing, as it was asked for `elapsed` into
    // the run (as its sleeper counts the time).
    using listing_edit = std::function<void(std::vector<hid_interface_info>& found, std::chrono::microseconds elapsed)>;

    refusing_port(hid_port& inner, std::function<bool(const hid_interface_info&)> refuse, bool as_held,
                  listing_edit edit = {}, const test_sleeper* clock = nullptr)
        : inner_(inner), refuse_(std::move(refuse)), as_held_(as_held), edit_(std::move(edit)), clock_(clock)
    {
    }

    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override
    {
        std::vector<hid_interface_info> found = inner_.enumerate(vendor_id, product_id);
        if (edit_)
            edit_(found, clock_ != nullptr ? clock_->slept : std::chrono::microseconds(0));
        return found;
    }

    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        if (refuse_ && refuse_(info)) {
            if (as_held_)
                throw hid_open_refused(info.path, "Access is denied (error 5)");
            throw hid_permission_error(info.path, "Permission denied");
        }
        return inner_.open(info);
    }

private:
    hid_port& inner_;
    std::function<bool(const hid_interface_info&)> refuse_;
    bool as_held_;
    listing_edit edit_;
    const test_sleeper* clock_;
};

struct run_options {
    std::vector<std::uint8_t> image = emu::make_demo_image();
    std::vector<std::string> extra_args;                        // after -f IMAGE
    std::function<void(emu::dongle_config&)> adjust;            // applied to the scenario's config
    std::function<bool(const hid_interface_info&)> refuse_open; // true: that open is refused for permission
    bool refuse_as_held = false;                                // refused as held by the system instead
    refusing_port::listing_edit edit_listing;                   // applied to every enumeration
    long poll_budget = 20000;
    // The path given to the tool instead of a file holding `image`, which the
    // dongle still expects.
    std::optional<std::filesystem::path> image_path;
    transfer_interrupt* interrupt = nullptr;
    image_reader read_image = read_image_file; // how the tool reads the image path

    run_options& with_image(std::vector<std::uint8_t> i)
    {
        image = std::move(i);
        return *this;
    }
    run_options& with_args(std::vector<std::string> a)
    {
        extra_args = std::move(a);
        return *this;
    }
    run_options& with_budget(long polls)
    {
        poll_budget = polls;
        return *this;
    }
    run_options& with_image_path(std::filesystem::path p)
    {
        image_path = std::move(p);
        return *this;
    }
    run_options& with_reader(image_reader r)
    {
        read_image = std::move(r);
        return *this;
    }
    run_options& with_interrupt(transfer_interrupt& i)
    {
        interrupt = &i;
        return *this;
    }
    run_options& refusing(std::function<bool(const hid_interface_info&)> f, bool as_held = false)
    {
        refuse_open = std::move(f);
        refuse_as_held = as_held;
        return *this;
    }
    run_options& with_listing(refusing_port::listing_edit f)
    {
        edit_listing = std::move(f);
        return *this;
    }
    run_options& with_config(std::function<void(emu::dongle_config&)> f)
    {
        adjust = std::move(f);
        return *this;
    }
};

inline update_run run_update_against(std::string_view scenario_name, run_options options = {})
{
    emu::dongle_config config = emu::scenario(scenario_name, options.image);
    if (options.adjust)
        options.adjust(config);
    emu::dongle_model dongle(std::move(config));
    emulated_hid_port emulated(dongle);
    test_sleeper sleep(options.poll_budget, &emulated);
    refusing_port port(emulated, options.refuse_open, options.refuse_as_held, options.edit_listing, &sleep);

    const auto path = options.image_path ? *options.image_path : write_image_file(options.image);
    const std::string path_text = path.string();
    std::vector<std::string_view> args = {"-f", path_text};
    for (const auto& a : options.extra_args)
        args.push_back(a);

    transcript_writer out;
    transcript_writer err;
    update_run run;
    tool_context context{port, out, err, sleep};
    context.interrupt = options.interrupt;
    context.read_image = options.read_image;
    run.status = run_tool("zt461k-ota", args, context);
    run.out = out.lines();
    run.err = err.lines();
    run.outcome = dongle.outcome();
    run.received = dongle.received();
    run.polls = sleep.polls;
    run.long_sleeps = sleep.long_sleeps;
    if (!options.image_path)
        std::filesystem::remove(path);
    return run;
}

} // namespace zt461k::testing
