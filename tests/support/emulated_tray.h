#pragma once
// Emulated dongles plugged in at locations of their own, an image file for
// them, and the tool run in process against them: alone, as a tray, or as a
// shift of --all --wait that a test ends once every dongle has finished.
#include "demo_image.h"
#include "dongle_claim.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "scenarios.h"
#include "support/scripted_port.h"
#include "support/update_run.h"
#include "tool_main.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zt461k::testing {

using tray_plan = std::vector<std::pair<std::string, std::string>>; // location, scenario

// A dongle's thread whose steps cost no time: a step waits only until the
// emulated dongles' answers due by its end have been delivered, and a step
// that none ended moves this sleeper's clock on by its whole length. A time
// limit then counts the tool's steps: a vanished dongle's wait of 1000 steps
// ends before a limit of 3 s, however busy the machine. Pauses are cut to
// 1 ms, as short_pauses cuts them, and count as that.
class step_clock_pauses final : public sleeper {
public:
    explicit step_clock_pauses(emulated_hid_port& port) : port_(port) {}

    void sleep_for(std::chrono::microseconds d) override
    {
        const auto cut = std::min<std::chrono::microseconds>(d, std::chrono::milliseconds(1));
        std::this_thread::sleep_for(cut);
        passed_ += cut;
    }
    bool sleep_until_raised(std::chrono::microseconds d, const wake_signal& signal, std::uint64_t seen) override
    {
        port_.wait_until_delivered(std::chrono::steady_clock::now() + d);
        if (signal.count() > seen)
            return true;
        passed_ += d;
        return false;
    }
    std::chrono::steady_clock::time_point now() const override { return start_ + passed_; }

private:
    emulated_hid_port& port_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::microseconds passed_{0};
};

struct emulated_tray {
    explicit emulated_tray(const tray_plan& plan, scripted_port::edit edit = {}) : view(port, std::move(edit))
    {
        for (const auto& [location, scenario] : plan) {
            models.push_back(std::make_unique<emu::dongle_model>(emu::scenario(scenario, image)));
            port.plug(*models.back(), location);
        }
    }
    ~emulated_tray() { std::filesystem::remove(path); }
    emulated_tray(const emulated_tray&) = delete;
    emulated_tray& operator=(const emulated_tray&) = delete;

    // Runs go through `through` (the scripted view of the dongles unless a
    // test puts a port of its own in between); every dongle's thread cuts the
    // long pauses short too.
    tool_context context(hid_port* through = nullptr)
    {
        tool_context c{through != nullptr ? *through : view, out, err, sleep};
        c.make_sleeper = make_sleeper;
        c.interrupt = &stop;
        return c;
    }

    int run(std::vector<std::string> extra, const std::optional<lock_names>& locks = std::nullopt,
            hid_port* through = nullptr)
    {
        std::vector<std::string_view> args = {"-f", path_text};
        for (const auto& a : extra)
            args.push_back(a);
        tool_context c = context(through);
        if (locks)
            c.locks = *locks;
        return run_tool("zt461k-ota", args, c);
    }

    // --all --wait until every dongle has ended its transfer, then a stop.
    int run_shift(std::vector<std::string> extra = {}, hid_port* through = nullptr)
    {
        extra.insert(extra.begin(), {"--all", "--wait"});
        int status = -1;
        std::thread tool([&] { status = run(extra, std::nullopt, through); });
        for (int i = 0; i < 20000 && !all_finished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.stop = true;
        tool.join();
        return status;
    }

    bool all_finished() const
    {
        return std::all_of(models.begin(), models.end(),
                           [](const auto& m) { return m->outcome().final_status.has_value(); });
    }

    emu::dongle_model& at(std::size_t i) { return *models[i]; }

    // Each dongle's thread's sleeper.
    std::function<std::unique_ptr<sleeper>()> make_sleeper = [] { return std::make_unique<short_pauses>(); };
    std::vector<std::uint8_t> image = emu::make_demo_image(5 * 256 + 10);
    std::filesystem::path path = write_image_file(image);
    std::string path_text = path.string();
    std::vector<std::unique_ptr<emu::dongle_model>> models;
    emulated_hid_port port;
    scripted_port view;
    transcript_writer out;
    transcript_writer err;
    short_pauses sleep;
    stop_flag stop;
};

} // namespace zt461k::testing
