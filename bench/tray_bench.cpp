// zt461k-tray-bench: a tray of emulated dongles, each on a USB full-speed link
// model of its own, updated side by side with --all, against one dongle's
// update of the same image without --all.
//
//   zt461k-tray-bench [--size BYTES] [--dongles N,N,...] [--repeat N] [--smoke]
//
// For each tray it reports the whole run's time over the lone update's, and
// the process's CPU time per block per dongle over the lone update's, each
// the median of --repeat runs (default 5: a few hundred microseconds of CPU
// per block vary from run to run with what else the machine does). The
// figures are reported, never enforced: the exit status says only whether
// every dongle ended with an intact image.
#include "bench_args.h"
#include "bench_report.h"
#include "demo_image.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "probes.h"
#include "prompt_wakes.h"
#include "scenarios.h"
#include "sleeper.h"
#include "tool_main.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace {

using namespace zt461k;
using namespace zt461k::bench;
namespace fs = std::filesystem;

// The tool's lines are formatted and written as on a console, into nothing.
class null_writer final : public line_writer {
public:
    void line(std::string_view) override {}
};

// Context switches of the whole process so far; -1 where not counted. Most of
// an update's CPU time is the kernel's switching to and from its 1 ms sleeps.
long context_switches_now()
{
#ifdef __linux__
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return usage.ru_nvcsw + usage.ru_nivcsw;
#endif
    return -1;
}

struct tray_result {
    std::size_t dongles = 0;
    double run_s = 0;
    double cpu_s = 0;
    long switches = -1;
    std::size_t blocks = 0; // served, over all dongles
    bool ok = false;
};

tray_result run_tray(const fs::path& image_path, const std::vector<std::uint8_t>& image, std::size_t dongles, bool all)
{
    std::vector<std::unique_ptr<emu::dongle_model>> models;
    for (std::size_t i = 0; i < dongles; ++i) {
        emu::dongle_config config = emu::scenario("success", image);
        config.record = false;
        models.push_back(std::make_unique<emu::dongle_model>(std::move(config)));
    }
    const std::string path = image_path.string();
    std::vector<std::string_view> args = {"-f", path};
    if (all)
        args.push_back("--all");

    tray_result r;
    r.dongles = dongles;
    null_writer out;
    null_writer err;
    {
        emulated_hid_port port(link_model::usb_full_speed);
        for (std::size_t i = 0; i < dongles; ++i)
            port.plug(*models[i], emulated_location(i + 1));
        real_sleeper sleep;
        tool_context context{port, out, err, sleep};
        context.make_sleeper = [] { return std::make_unique<real_sleeper>(); };
        const auto cpu_start = process_cpu_now();
        const long switches_start = context_switches_now();
        const auto start = steady::now();
        const int status = run_tool("zt461k-ota", args, context);
        r.run_s = std::chrono::duration<double>(steady::now() - start).count();
        r.cpu_s = std::chrono::duration<double>(process_cpu_now() - cpu_start).count();
        if (switches_start >= 0)
            r.switches = context_switches_now() - switches_start;
        r.ok = status == 0;
    }
    for (const auto& m : models) {
        const emu::dongle_outcome o = m->outcome();
        r.ok = r.ok && o.image_intact;
        r.blocks += o.blocks_served;
    }
    return r;
}

// The run with the median time, and the median CPU time of all runs.
tray_result median_of(std::vector<tray_result> runs)
{
    tray_result m;
    m.dongles = runs.front().dongles;
    m.ok = std::all_of(runs.begin(), runs.end(), [](const tray_result& r) { return r.ok; });
    m.blocks = runs.front().blocks;
    const auto middle = runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2);
    std::nth_element(runs.begin(), middle, runs.end(),
                     [](const tray_result& a, const tray_result& b) { return a.run_s < b.run_s; });
    m.run_s = middle->run_s;
    std::nth_element(runs.begin(), middle, runs.end(),
                     [](const tray_result& a, const tray_result& b) { return a.cpu_s < b.cpu_s; });
    m.cpu_s = middle->cpu_s;
    std::nth_element(runs.begin(), middle, runs.end(),
                     [](const tray_result& a, const tray_result& b) { return a.switches < b.switches; });
    m.switches = middle->switches;
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    // As the tool's own start does.
    ask_for_prompt_wakes();
    std::size_t size = 256 * 1024;
    std::vector<std::size_t> trays = {1, 4, 8, 16, 32, 64};
    std::size_t repeat = 5;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::optional<std::size_t> value;
        if (args[i] == "--smoke") {
            size = 4 * 1024 + 100;
            trays = {2};
            repeat = 1;
            continue;
        }
        if (i + 1 < args.size() && args[i] == "--repeat" && (value = parse_count(args[i + 1]))) {
            repeat = *value;
            ++i;
            continue;
        }
        if (i + 1 < args.size() && args[i] == "--size" && (value = parse_count(args[i + 1]))) {
            size = *value;
            ++i;
            continue;
        }
        if (i + 1 < args.size() && args[i] == "--dongles") {
            trays.clear();
            for (const std::string_view item : split_list(args[++i])) {
                value = parse_count(item);
                if (!value || *value > 64) {
                    std::cerr << "zt461k-tray-bench: not a number of dongles (1 to 64): " << args[i] << "\n";
                    return 2;
                }
                trays.push_back(*value);
            }
            continue;
        }
        std::cerr << "usage: zt461k-tray-bench [--size BYTES] [--dongles N,N,...] [--repeat N] [--smoke]\n";
        return 2;
    }

    const std::vector<std::uint8_t> image = emu::make_demo_image(size);
    // Named by the process, so that two benchmarks on one machine do not
    // write and remove each other's image.
    const fs::path path = fs::temp_directory_path() / ("zt461k-tray-bench-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    // The cases take turns, round after round, so that a slow spell of the
    // machine falls on all of them alike. Case 0 is the lone update.
    std::vector<std::vector<tray_result>> runs(trays.size() + 1);
    for (std::size_t round = 1; round <= repeat; ++round) {
        std::cerr << "round " << round << " of " << repeat << std::endl;
        runs[0].push_back(run_tray(path, image, 1, false));
        for (std::size_t i = 0; i < trays.size(); ++i)
            runs[i + 1].push_back(run_tray(path, image, trays[i], true));
    }
    const tray_result lone = median_of(runs[0]);
    bool all_ok = lone.ok;
    const double lone_cpu_per_block = lone.blocks != 0 ? lone.cpu_s / static_cast<double>(lone.blocks) : 0;

    std::printf("A %zu-byte image on USB full-speed link models; the whole run of the tool, its 2 s pause and\n"
                "bootloader search included. CPU: the whole process (tool, delivery threads, dongle models).\n"
                "Each figure: the median of %zu runs, the cases taking turns. At the end: %s.\n\n",
                size, repeat, machine_load().c_str());
    const auto switches_per_block = [](const tray_result& r) {
        return r.switches >= 0 && r.blocks != 0 ? static_cast<double>(r.switches) / static_cast<double>(r.blocks)
                                                : -1.0;
    };
    std::printf("%-22s %9s %9s %9s %13s %9s %14s\n", "case", "run s", "vs lone", "CPU s", "CPU/block us", "vs lone",
                "switches/block");
    std::printf("%-22s %9.2f %9s %9.3f %13.1f %9s %14.1f\n", "1 dongle, no --all", lone.run_s, "1.00", lone.cpu_s,
                lone_cpu_per_block * 1e6, "1.00", switches_per_block(lone));
    bool targets_met = true;
    for (std::size_t i = 0; i < trays.size(); ++i) {
        const std::size_t n = trays[i];
        const tray_result t = median_of(runs[i + 1]);
        all_ok = all_ok && t.ok;
        const double time_ratio = t.run_s / lone.run_s;
        const double cpu_per_block = t.blocks != 0 ? t.cpu_s / static_cast<double>(t.blocks) : 0;
        const double cpu_ratio = lone_cpu_per_block != 0 ? cpu_per_block / lone_cpu_per_block : 0;
        targets_met = targets_met && time_ratio <= 1.03 && cpu_ratio <= 1.20;
        const std::string name = std::to_string(n) + (n == 1 ? " dongle, --all" : " dongles, --all");
        std::printf("%-22s %9.2f %9.2f %9.3f %13.1f %9.2f %14.1f%s\n", name.c_str(), t.run_s, time_ratio, t.cpu_s,
                    cpu_per_block * 1e6, cpu_ratio, switches_per_block(t),
                    t.ok ? "" : "  (not every dongle completed)");
    }
    std::printf("\ntargets: the batch within 1.03 x the lone update's time, CPU per block per dongle within\n"
                "1.20 x the lone update's: %s\n",
                targets_met ? "met" : "NOT met");
    std::error_code ec;
    fs::remove(path, ec);
    return all_ok ? 0 : 1;
}
