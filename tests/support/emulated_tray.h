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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zt461k::testing {

using tray_plan = std::vector<std::pair<std::string, std::string>>; // location, scenario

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
        c.make_sleeper = [] { return std::make_unique<short_pauses>(); };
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
