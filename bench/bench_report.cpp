/*
 * Turns finished benchmark rows into Markdown tables, target verdicts and JSON. The bench_row
 * methods derive rates, the ratio to the floor and CPU time per block from the raw result, and the
 * writers draw on those methods, so a figure agrees between the outputs apart from its rounding.
 * Divisions whose divisor can be zero yield 0 instead, so a run that served no blocks still prints
 * as an ordinary row. Nothing is kept between calls, and the writers can run in any order.
 */
#include "bench_report.h"

#include "ota_constants.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace zt461k::bench {

namespace {

// Limits the CPU time of the tool's main thread alone, and is applied on the instant link.
constexpr double per_block_limit_us = 50;
// 4000 blocks/s leaves 250 us of wall time for a block, five times the CPU limit above.
constexpr double instant_blocks_per_s = 4000;
// A request is taken up at once when the wait ends on its frame.
constexpr double react_mean_limit_us = 30;
// A single slow reaction hardly moves the mean over thousands of blocks, so the maximum needs a
// limit of its own.
constexpr double react_max_limit_us = 300;
// 1.003 on a quiet machine; this much beside other work.
constexpr double usb_ratio_limit = 1.01;
// Fixed delays weigh more in a short run: at 6 ms a block, 1 % of a 64 KiB transfer (256 blocks)
// is about 15 ms, of a 256 KiB one (1024 blocks) about 61 ms.
constexpr std::size_t usb_ratio_min_size = 256 * 1024;
// Allowed on top of the image's own size, see print_targets().
constexpr long rss_headroom_kib = 8 * 1024;

// A run without blocks gives 0, not infinity or NaN, which JSON cannot express as numbers.
double per_block(double total, std::size_t blocks)
{
    return blocks == 0 ? 0 : total / static_cast<double>(blocks);
}

// The floor in seconds; the callers take 0 to mean that the link has no floor.
double floor_s(const bench_row& row)
{
    return std::chrono::duration<double>(row.floor.transfer).count();
}

// Uses a larger unit only when it divides the size exactly, so no label is rounded: 262144 is "256
// KiB", 1572864 is "1536 KiB" and 5000 stays "5000 B".
std::string size_text(std::size_t bytes)
{
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " B";
}

// The arguments pass through C varargs, so strings must come as c_str() and each type must match
// its specifier. The result is cut at 255 characters, which is why long output is built from
// several calls.
template <typename... Args> std::string format(const char* pattern, Args... args)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

double bench_row::blocks_per_s() const
{
    return result.transfer_s > 0 ? static_cast<double>(result.blocks) / result.transfer_s : 0;
}

// Counts whole blocks, the filled-up last one included: a 5000-byte image counts as 20 blocks of
// 256, or 5120 bytes.
double bench_row::kb_per_s() const
{
    return blocks_per_s() * APP_OTA_BLOCK_SIZE / 1000.0;
}

// 1.0 means the transfer took just the time the link itself needs; 1.01 is 1 % above it.
double bench_row::ratio() const
{
    const double f = floor_s(*this);
    return f > 0 ? result.transfer_s / f : 0;
}

// Scaled to microseconds before the division: 0.8 s over 4096 blocks is 195.3 us a block.
double bench_row::main_cpu_us_per_block() const
{
    return per_block(result.main_cpu_s * 1e6, result.blocks);
}

// Includes the emulated dongle's own work, so print_targets() sets no limit on it.
double bench_row::process_cpu_us_per_block() const
{
    return per_block(result.process_cpu_s * 1e6, result.blocks);
}

// Writes three tables over the same rows. The column widths stand in the header pattern, the
// dashed line and the row pattern alike, so a change to a column has to be made in all three.
void print_tables(std::ostream& out, const std::vector<bench_row>& rows)
{
    out << "Transfer (\"send image info\" to \"OTA Success!\")\n"
        << format("| %-7s | %-7s | %6s | %9s | %8s | %6s | %9s | %10s | %15s | %15s | %12s |\n", "link", "image",
                  "blocks", "wall s", "blocks/s", "KB/s", "floor s", "wall/floor", "main CPU us/blk", "proc CPU us/blk",
                  "peak RSS MiB")
        << "|---------|---------|-------:|----------:|---------:|-------:|----------:|-----------:|----------------:|"
           "----------------:|-------------:|\n";
    for (const bench_row& row : rows) {
        const case_result& r = row.result;
        // Without a floor the two floor columns show "-", since 0.000 would read as a measurement.
        const bool floored = floor_s(row) > 0;
        // The strings whose c_str() is passed here are temporaries; they live until the whole
        // statement ends, after format() has copied them into its result.
        out << format("| %-7s | %-7s | %6zu | %9.3f | %8.1f | %6.1f | %9s | %10s | %15.1f | %15.1f | %12.1f |\n",
                      std::string(link_name(r.setup.link)).c_str(), size_text(r.setup.image_size).c_str(), r.blocks,
                      r.transfer_s, row.blocks_per_s(), row.kb_per_s(),
                      floored ? format("%.3f", floor_s(row)).c_str() : "-",
                      floored ? format("%.3f", row.ratio()).c_str() : "-", row.main_cpu_us_per_block(),
                      row.process_cpu_us_per_block(), static_cast<double>(r.peak_rss_kib) / 1024.0);
    }

    out << "\nWhere the time goes (transfer window), and the whole run\n"
        << format("| %-7s | %-7s | %9s | %13s | %12s | %10s | %9s | %11s | %12s | %11s | %11s |\n", "link", "image",
                  "wakes/blk", "react mean us", "react max us", "late gaps", "excess s", "print us/ln", "write ms/blk",
                  "whole run s", "child CPU s")
        << "|---------|---------|----------:|--------------:|-------------:|-----------:|----------:|------------:|"
           "-------------:|------------:|------------:|\n";
    for (const bench_row& row : rows) {
        const case_result& r = row.result;
        // Late and total gaps share one cell, such as "114/4095". Printing time is spread over the
        // lines printed, with a guard for none, while wakes and writing time are spread over the
        // blocks.
        out << format("| %-7s | %-7s | %9.2f | %13.1f | %12.1f | %10s | %9.3f | %11.2f | %12.3f | %11.3f | %11.3f |\n",
                      std::string(link_name(r.setup.link)).c_str(), size_text(r.setup.image_size).c_str(),
                      per_block(static_cast<double>(r.polls), r.blocks), r.reaction_mean_us, r.reaction_max_us,
                      (std::to_string(r.late_gaps) + "/" + std::to_string(r.gaps)).c_str(), r.excess_s,
                      r.lines == 0 ? 0.0 : r.printing_s * 1e6 / static_cast<double>(r.lines),
                      per_block(r.writing_s * 1e3, r.blocks), r.run_s, r.child_cpu_s);
    }

    out << "\nThe slowest reaction: the wake (delivery to the wait's return) and the tool's work after it; and how\n"
           "long the main thread waited for a core in the whole transfer while it could run\n"
        << format("| %-7s | %-7s | %12s | %10s | %10s | %15s | %16s |\n", "link", "image", "react max us", "wake us",
                  "work us", "work CPU us", "waited for CPU s")
        << "|---------|---------|-------------:|-----------:|-----------:|----------------:|-----------------:|\n";
    for (const bench_row& row : rows) {
        const case_result& r = row.result;
        // A negative value marks a figure that was not measured and becomes "-"; a true 0 is still
        // printed as a number.
        out << format("| %-7s | %-7s | %12.1f | %10.1f | %10.1f | %15s | %16s |\n",
                      std::string(link_name(r.setup.link)).c_str(), size_text(r.setup.image_size).c_str(),
                      r.reaction_max_us, r.slowest_wake_us, r.slowest_work_us,
                      r.slowest_work_cpu_us < 0 ? "-" : format("%.1f", r.slowest_work_cpu_us).c_str(),
                      r.main_runqueue_wait_s < 0 ? "-" : format("%.3f", r.main_runqueue_wait_s).c_str());
    }
}

// Which targets a row gets depends on its link and image size; the memory target applies to every
// row. A missed target changes only the printed word, and nothing is returned to the caller.
void print_targets(std::ostream& out, const std::vector<bench_row>& rows)
{
    out << "\nTargets\n";
    for (const bench_row& row : rows) {
        const case_result& r = row.result;
        const std::string name = std::string(link_name(r.setup.link)) + " " + size_text(r.setup.image_size);
        if (r.setup.link == link_model::usb_full_speed && r.setup.image_size >= usb_ratio_min_size)
            out << format("  %-16s wall/floor %.3f <= %.2f: %s\n", name.c_str(), row.ratio(), usb_ratio_limit,
                          verdict(row.ratio() <= usb_ratio_limit));
        if (r.setup.link == link_model::instant) {
            out << format("  %-16s %.1f blocks/s >= %.0f: %s\n", name.c_str(), row.blocks_per_s(), instant_blocks_per_s,
                          verdict(row.blocks_per_s() >= instant_blocks_per_s));
            out << format("  %-16s main CPU %.1f us/block <= %.0f: %s\n", name.c_str(), row.main_cpu_us_per_block(),
                          per_block_limit_us, verdict(row.main_cpu_us_per_block() <= per_block_limit_us));
            // One verdict covers both figures, so a good mean does not make up for a maximum over
            // its limit.
            out << format(
                "  %-16s react mean %.1f us <= %.0f, max %.1f us <= %.0f: %s\n", name.c_str(), r.reaction_mean_us,
                react_mean_limit_us, r.reaction_max_us, react_max_limit_us,
                verdict(r.reaction_mean_us <= react_mean_limit_us && r.reaction_max_us <= react_max_limit_us));
        }
        // The limit grows with the image: 256 KiB gives 256 + 8192 = 8448 KiB. Unlike the other
        // limits it must not be reached, only approached.
        const long limit_kib = static_cast<long>(r.setup.image_size / 1024) + rss_headroom_kib;
        out << format("  %-16s peak RSS %ld KiB < %ld KiB: %s\n", name.c_str(), r.peak_rss_kib, limit_kib,
                      verdict(r.peak_rss_kib < limit_kib));
    }
}

// Strings go out without escaping, so link names must hold no quotes or backslashes. Unmeasured
// values stay -1 here, where the tables show "-", and a reader of the JSON has to check for that.
void write_json(std::ostream& out, const std::vector<bench_row>& rows)
{
    out << "[\n";
    // Counts by index because the last object must have no comma after it. No rows at all still
    // give a valid empty array.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bench_row& row = rows[i];
        const case_result& r = row.result;
        out << format("  {\"link\": \"%s\", \"image_bytes\": %zu, \"blocks\": %zu, \"ok\": %s,\n",
                      std::string(link_name(r.setup.link)).c_str(), r.setup.image_size, r.blocks,
                      r.ok() ? "true" : "false")
            << format("   \"wall_s\": %.6f, \"blocks_per_s\": %.3f, \"kb_per_s\": %.3f, \"floor_s\": %.6f, "
                      "\"floor_per_block_ms\": %.6f, \"wall_over_floor\": %.6f,\n",
                      r.transfer_s, row.blocks_per_s(), row.kb_per_s(), floor_s(row),
                      std::chrono::duration<double, std::milli>(row.floor.per_block).count(), row.ratio())
            << format("   \"main_cpu_s\": %.6f, \"main_cpu_us_per_block\": %.3f, \"process_cpu_s\": %.6f, "
                      "\"process_cpu_us_per_block\": %.3f, \"peak_rss_kib\": %ld,\n",
                      r.main_cpu_s, row.main_cpu_us_per_block(), r.process_cpu_s, row.process_cpu_us_per_block(),
                      r.peak_rss_kib)
            << format("   \"wait_wakes\": %ld, \"lines\": %ld, \"printing_s\": %.6f, \"writing_s\": %.6f, "
                      "\"reaction_mean_us\": %.3f, \"reaction_max_us\": %.3f,\n",
                      r.polls, r.lines, r.printing_s, r.writing_s, r.reaction_mean_us, r.reaction_max_us)
            << format("   \"slowest_reaction_wake_us\": %.3f, \"slowest_reaction_work_us\": %.3f, "
                      "\"slowest_reaction_work_cpu_us\": %.3f, \"main_runqueue_wait_s\": %.6f,\n",
                      r.slowest_wake_us, r.slowest_work_us, r.slowest_work_cpu_us, r.main_runqueue_wait_s)
            << format("   \"request_gaps\": %ld, \"late_gaps\": %ld, \"excess_s\": %.6f,\n", r.gaps, r.late_gaps,
                      r.excess_s)
            << format("   \"whole_run_s\": %.6f, \"child_cpu_s\": %.6f}%s\n", r.run_s, r.child_cpu_s,
                      i + 1 < rows.size() ? "," : "");
    }
    out << "]\n";
}

// Passes on the first three fields as text, without parsing them as numbers. Where the file does
// not exist, as on Windows, the extraction fails and the load is reported as unknown.
std::string machine_load()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen))
        return "load average unknown";
    return "load average " + one + " " + five + " " + fifteen + " (1, 5, 15 min)";
}

} // namespace zt461k::bench
