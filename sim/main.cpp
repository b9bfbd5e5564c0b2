// zt461k-ota-sim: the tool's own update run against the emulated dongle, so
// that a complete update can be watched, and scripted, without the hardware.
#include "capture_file.h"
#include "capture_session.h"
#include "console_writer.h"
#include "demo_image.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "entry_point.h"
#include "escape_controls.h"
#include "hex_form.h"
#include "line_writer.h"
#include "replay_port.h"
#include "replay_sleeper.h"
#include "scenarios.h"
#include "sim_options.h"
#include "sleeper.h"
#include "tool_main.h"
#include "transfer_interrupt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zt461k;
namespace fs = std::filesystem;

constexpr std::string_view program = "zt461k-ota-sim";

// The name under which the tool is handed the built-in demo image. It is
// served from memory: the sim leaves no file behind, however it ends.
constexpr std::string_view demo_image_name = "(built-in demo image)";

// The bytes the dongle expects when the image comes from the command line:
// the file itself, or the demo image when it cannot be read (the tool then
// fails to load it and the identities differ, as they would with hardware).
std::vector<std::uint8_t> expected_image(const std::string& utf8_path)
{
    image_read file = read_image_file(path_from_utf8(utf8_path));
    if (!file.ok)
        return emu::make_demo_image();
    return std::move(file.bytes);
}

// Takes each dongle out of its port a while after its bootloader's final
// status, as the operator of a station does, on a thread of its own.
class operator_hands {
public:
    operator_hands(emulated_hid_port& port, const std::vector<std::unique_ptr<emu::dongle_model>>& dongles,
                   emu::location_style locations, std::chrono::milliseconds after)
        : thread_([this, &port, &dongles, locations, after] {
              std::vector<std::optional<std::chrono::steady_clock::time_point>> ended(dongles.size());
              std::vector<bool> pulled(dongles.size(), false);
              while (!stopping_) {
                  const auto now = std::chrono::steady_clock::now();
                  for (std::size_t i = 0; i < dongles.size(); ++i) {
                      if (pulled[i])
                          continue;
                      if (!ended[i] && dongles[i]->outcome().final_status)
                          ended[i] = now;
                      if (ended[i] && now - *ended[i] >= after) {
                          port.unplug(emu::sim_location(locations, i + 1));
                          pulled[i] = true;
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~operator_hands()
    {
        stopping_ = true;
        thread_.join();
    }
    operator_hands(const operator_hands&) = delete;
    operator_hands& operator=(const operator_hands&) = delete;

private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::string verdict_line(const std::string& location, const emu::dongle_outcome& o)
{
    std::string line = "emulated dongle";
    if (!location.empty())
        line += " at " + location;
    line += ": final status ";
    line += o.final_status ? hex_form(*o.final_status) : std::string("none");
    line += o.image_intact ? ", image intact, " : ", image not written, ";
    line += std::to_string(o.blocks_served) + " blocks served";
    return line;
}

using sleeper_maker = std::function<std::unique_ptr<sleeper>()>;

// A person's stop (a signal), or, under replay, the stop of the recorded run
// where its record ends.
class replay_stop final : public transfer_interrupt {
public:
    replay_stop(transfer_interrupt& signals, const replay::replay_port* replayed)
        : signals_(signals), replayed_(replayed)
    {
    }
    void hold() override { signals_.hold(); }
    bool requested() const override
    {
        return signals_.requested() || (replayed_ != nullptr && replayed_->stopped_here());
    }
    unsigned requests() const override { return std::max(signals_.requests(), requested() ? 1u : 0u); }
    void hold_second() override { signals_.hold_second(); }

private:
    transfer_interrupt& signals_;
    const replay::replay_port* replayed_;
};

int run_on_port(
    hid_port& port, const emu::sim_command_line& cl, line_writer& out, line_writer& err, status_display* status_line,
    const image_reader& read_image, const sleeper_maker& make_sleeper = [] { return std::make_unique<real_sleeper>(); },
    const replay::replay_port* replayed = nullptr)
{
    const std::unique_ptr<sleeper> sleep = make_sleeper();
    signal_interrupt signals;
    replay_stop interrupt(signals, replayed);
    tool_context context{port, out, err, *sleep};
    context.read_image = read_image;
    context.interrupt = &interrupt;
    context.status = status_line;
    // Each dongle of --all sleeps on its own thread.
    context.make_sleeper = make_sleeper;
    return run_tool(program, cl.tool, context);
}

// The tool against the dongle's side of a capture. Its lines are the tool's;
// the replay's verdict, or why the file cannot be played, goes to standard
// error.
int run_replay(const std::string& path, const emu::sim_command_line& cl, line_writer& out, line_writer& err,
               status_display* status_line, const image_reader& read_image)
{
    const std::string name = std::string(program) + ": " + escape_controls(path);
    const replay::capture_file file = replay::read_capture_file(path_from_utf8(path));
    if (!file.error.empty()) {
        err.line(name + ": cannot be replayed: " + escape_controls(file.error));
        return emu::sim_replay_unusable;
    }
    replay::session_reading reading = replay::session_from_capture(file.packets);
    if (!reading.error.empty()) {
        err.line(name + ": cannot be replayed: " + escape_controls(reading.error));
        return emu::sim_replay_unusable;
    }
    // A trace of a run that was killed is what a field failure leaves: what
    // it holds is played, and a tool that goes past it leaves the record.
    if (file.cut_short)
        err.line(name + ": cut short after packet " + std::to_string(file.packets.size()) + ": the replay ends there");
    replay::replay_port port(std::move(reading.session));
    // The tool's waits are counted in polls, which the replay keeps to; a
    // run that a signal stopped is stopped where its record ends.
    const sleeper_maker make_sleeper = [&port] {
        return std::make_unique<replay::replay_sleeper>(port, std::make_unique<real_sleeper>());
    };
    const int status = run_on_port(port, cl, out, err, status_line, read_image, make_sleeper, &port);
    const std::string divergence = port.divergence();
    if (!divergence.empty()) {
        err.line(divergence);
        return emu::sim_replay_diverged;
    }
    if (const std::string ending = port.ending(); !ending.empty())
        err.line(ending);
    const std::string recorded = std::to_string(port.reports_recorded());
    err.line("replay: " + recorded + " of " + recorded + " recorded reports to the dongle written as recorded");
    return status;
}

int run_sim(std::span<const std::string_view> args, line_writer& out, line_writer& err, status_display* status_line)
{
    emu::sim_command_line cl = emu::parse_sim_command_line(args);
    const emu::sim_options& options = cl.sim;
    if (options.list_scenarios && cl.tool.result == command_line::outcome::run) {
        for (const std::string& l : emu::sim_option_lines())
            out.line(l);
        out.line("scenarios:");
        for (const auto& s : emu::scenario_list())
            out.line("  " + std::string(s.name) + std::string(s.name.size() < 32 ? 32 - s.name.size() : 1, ' ') +
                     std::string(s.summary));
        return 0;
    }

    std::vector<std::uint8_t> image;
    image_reader read_image = read_image_file;
    std::vector<std::uint8_t> demo_image; // the tool's copy; the dongle keeps its own
    if (cl.names_image_file) {
        if (cl.tool.result == command_line::outcome::run)
            image = expected_image(cl.tool.values.ota_file);
    } else {
        const std::size_t fallback = emu::find_scenario(options.scenario)->image_size;
        image = emu::make_demo_image(options.image_size.value_or(fallback ? fallback : emu::demo_image_size));
        cl.tool.values.ota_file = std::string(demo_image_name);
        demo_image = image;
        read_image = [&demo_image](const fs::path& path) {
            if (path != path_from_utf8(demo_image_name))
                return read_image_file(path);
            return image_read{true, demo_image, {}};
        };
    }

    if (!options.replay.empty() && cl.tool.result == command_line::outcome::run)
        return run_replay(options.replay, cl, out, err, status_line, read_image);

    // The first dongle has the scenario's faults, the rest of a tray are
    // healthy; all of them expect the same image.
    std::vector<std::unique_ptr<emu::dongle_model>> dongles;
    for (std::size_t n = 1; n <= options.dongles; ++n) {
        emu::dongle_config config = emu::scenario(n == 1 ? options.scenario : "success", image, options.seed);
        config.reenumerate_delay = options.reenumerate_delay;
        dongles.push_back(std::make_unique<emu::dongle_model>(std::move(config)));
    }
    int status = 0;
    {
        emulated_hid_port port(options.link);
        for (std::size_t n = 1; n <= dongles.size(); ++n)
            port.plug(*dongles[n - 1], emu::sim_location(options.locations, n));
        std::optional<operator_hands> hands;
        if (options.pull_after)
            hands.emplace(port, dongles, options.locations, *options.pull_after);
        status = run_on_port(port, cl, out, err, status_line, read_image);
    }
    // Only a run that reached the dongle has a verdict worth a line.
    const command_line::outcome ran = cl.tool.result;
    if (ran == command_line::outcome::run && !cl.tool.values.list) {
        for (std::size_t n = 1; n <= dongles.size(); ++n)
            err.line(verdict_line(dongles.size() == 1 ? std::string() : emu::sim_location(options.locations, n),
                                  dongles[n - 1]->outcome()));
    } else if (ran == command_line::outcome::help) {
        out.line("");
        for (const std::string& l : emu::sim_option_lines())
            out.line(l);
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    return zt461k::tool_entry(argc, argv, [](std::span<const std::string_view> args) {
        zt461k::stream_line_writer out(stdout);
        zt461k::stream_line_writer err(stderr);
        const bool status_line = out.keep_status_on(stderr);
        zt461k::console_writer console(out, err, status_line ? &out : nullptr);
        return run_sim(args, console.out(), console.err(), console.status());
    });
}
