// zt461k-tray-bench: a tray of emulated dongles, each on a USB full-speed link
// model of its own, updated side by side with --all, against one dongle's
// update of the same image without --all.
//
//   zt461k-tray-bench [--size BYTES] [--dongles N,N,...] [--smoke]
//
// For each tray it reports the whole run's time over the lone update's, and
// the process's CPU time per block per dongle over the lone update's. The
// figures are reported, never enforced: the exit status says only whether
// every dongle ended with an intact image.
#include "demo_image.h"
#include "dongle_model.h"
#include "emulated_port.h"
#include "line_writer.h"
#include "probes.h"
#include "scenarios.h"
#include "sleeper.h"
#include "tool_main.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zt461k;
using namespace zt461k::bench;
namespace fs = std::filesystem;

// The tool's lines are formatted and written as on a console, into nothing.
class null_writer final : public line_writer {
public:
    void line(std::string_view) override {}
};

struct tray_result {
    std::size_t dongles = 0;
    double run_s = 0;
    double cpu_s = 0;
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
        const auto start = steady::now();
        const int status = run_tool("zt461k-ota", args, context);
        r.run_s = std::chrono::duration<double>(steady::now() - start).count();
        r.cpu_s = std::chrono::duration<double>(process_cpu_now() - cpu_start).count();
        r.ok = status == 0;
    }
    for (const auto& m : models) {
        const emu::dongle_outcome o = m->outcome();
        r.ok = r.ok && o.image_intact;
        r.blocks += o.blocks_served;
    }
    return r;
}

std::optional<std::size_t> parse_count(std::string_view text)
{
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t size = 256 * 1024;
    std::vector<std::size_t> trays = {1, 4, 8};
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::optional<std::size_t> value;
        if (args[i] == "--smoke") {
            size = 4 * 1024 + 100;
            trays = {2};
            continue;
        }
        if (i + 1 < args.size() && args[i] == "--size" && (value = parse_count(args[i + 1]))) {
            size = *value;
            ++i;
            continue;
        }
        if (i + 1 < args.size() && args[i] == "--dongles") {
            trays.clear();
            std::string_view list = args[++i];
            while (!list.empty()) {
                const std::size_t comma = list.find(',');
                value = parse_count(list.substr(0, comma));
                if (!value || *value > 64) {
                    std::cerr << "zt461k-tray-bench: not a number of dongles (1 to 64): " << args[i] << "\n";
                    return 2;
                }
                trays.push_back(*value);
                list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            }
            continue;
        }
        std::cerr << "usage: zt461k-tray-bench [--size BYTES] [--dongles N,N,...] [--smoke]\n";
        return 2;
    }

    const std::vector<std::uint8_t> image = emu::make_demo_image(size);
    const fs::path path = fs::temp_directory_path() / "zt461k-tray-bench.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    std::cerr << "running one dongle without --all" << std::endl;
    const tray_result lone = run_tray(path, image, 1, false);
    bool all_ok = lone.ok;
    const double lone_cpu_per_block = lone.blocks != 0 ? lone.cpu_s / static_cast<double>(lone.blocks) : 0;

    std::printf("A %zu-byte image on USB full-speed link models; the whole run of the tool, its 2 s pause and\n"
                "bootloader search included. CPU: the whole process (tool, delivery threads, dongle models).\n\n",
                size);
    std::printf("%-22s %9s %9s %9s %13s %11s\n", "case", "run s", "vs lone", "CPU s", "CPU/block us", "vs lone");
    std::printf("%-22s %9.2f %9s %9.3f %13.1f %11s\n", "1 dongle, no --all", lone.run_s, "1.00", lone.cpu_s,
                lone_cpu_per_block * 1e6, "1.00");
    bool targets_met = true;
    for (const std::size_t n : trays) {
        std::cerr << "running " << n << " dongles with --all" << std::endl;
        const tray_result t = run_tray(path, image, n, true);
        all_ok = all_ok && t.ok;
        const double time_ratio = t.run_s / lone.run_s;
        const double cpu_per_block = t.blocks != 0 ? t.cpu_s / static_cast<double>(t.blocks) : 0;
        const double cpu_ratio = lone_cpu_per_block != 0 ? cpu_per_block / lone_cpu_per_block : 0;
        targets_met = targets_met && time_ratio <= 1.10 && cpu_ratio <= 1.20;
        const std::string name = std::to_string(n) + (n == 1 ? " dongle, --all" : " dongles, --all");
        std::printf("%-22s %9.2f %9.2f %9.3f %13.1f %11.2f%s\n", name.c_str(), t.run_s, time_ratio, t.cpu_s,
                    cpu_per_block * 1e6, cpu_ratio, t.ok ? "" : "  (not every dongle completed)");
    }
    std::printf("\ntargets: the batch within 1.10 x the lone update's time, CPU per block per dongle within\n"
                "1.20 x the lone update's: %s\n",
                targets_met ? "met" : "NOT met");
    std::error_code ec;
    fs::remove(path, ec);
    return all_ok ? 0 : 1;
}
