// zt461k-transfer-bench: complete updates against the emulated dongle, each
// case in a child process of its own, measured against the link's floor.
//
//   zt461k-transfer-bench [--json FILE] [--sizes N,N,...] [--links instant,usb-fs] [--repeat N] [--smoke]
//
// With --repeat N every case runs N times, the cases taking turns, and the run
// with the median transfer time is reported. The exit status says only whether every case completed with an intact
// image; the speed targets are reported, never enforced.
#include "bench_args.h"
#include "bench_case.h"
#include "bench_report.h"
#include "child_run.h"
#include "demo_image.h"
#include "link_floor.h"
#include "prompt_wakes.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zt461k;
using namespace zt461k::bench;

// The defaults give six cases, each of three sizes over both links. A nonempty error means the
// options must not be used.
struct bench_options {
    std::vector<std::size_t> sizes = {64 * 1024, 256 * 1024, 1024 * 1024};
    std::vector<link_model> links = {link_model::instant, link_model::usb_full_speed};
    std::string json_path;
    std::size_t repeat = 1;
    std::string error;
};

// Reads the arguments left to right, so a repeated option replaces what came before, and --smoke
// and --sizes override each other in the order given. Parsing goes on after an error, and a later
// message overwrites an earlier one.
bench_options parse_options(const std::vector<std::string_view>& args)
{
    bench_options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // An option that needs a value but stands last matches none of the branches that test this
        // and ends in the final else, hence "incomplete" in that message.
        const bool has_value = i + 1 < args.size();
        if (a == "--smoke") {
            o.sizes = {4 * 1024 + 100};
        } else if (a == "--json" && has_value) {
            o.json_path = args[++i];
        } else if (a == "--repeat" && has_value) {
            const auto n = parse_count(args[++i]);
            if (!n)
                o.error = "not a number of runs: " + std::string(args[i]);
            else
                o.repeat = *n;
        } else if (a == "--sizes" && has_value) {
            // The list replaces the defaults instead of adding to them. The ++i in the loop header
            // below steps over the value, so it is not read as an option in the next round.
            o.sizes.clear();
            for (const std::string_view item : split_list(args[++i])) {
                const auto size = parse_count(item);
                if (!size)
                    o.error = "not a size in bytes: " + std::string(item);
                else
                    o.sizes.push_back(*size);
            }
        } else if (a == "--links" && has_value) {
            o.links.clear();
            for (const std::string_view item : split_list(args[++i])) {
                const auto link = parse_link(item);
                if (!link)
                    o.error = "not a link (instant, usb-fs): " + std::string(item);
                else
                    o.links.push_back(*link);
            }
        } else {
            o.error = "unknown or incomplete option: " + std::string(a);
        }
    }
    return o;
}

// In the child: one case, its result on standard output.
int run_child(const std::vector<std::string_view>& args)
{
    // The four arguments are the child flag itself, the size, the link and the floor per block in
    // nanoseconds. The later fields are touched only when all four are there.
    const bool complete = args.size() == 4;
    const auto size = complete ? parse_count(args[1]) : std::nullopt;
    const auto link = complete ? parse_link(args[2]) : std::nullopt;
    long long floor_ns = -1;
    // Without a leading number floor_ns keeps its -1, which the check below rejects; a floor of 0
    // is accepted.
    if (complete)
        std::from_chars(args[3].data(), args[3].data() + args[3].size(), floor_ns);
    if (!size || !link || floor_ns < 0)
        return 2;
    // The result is written and flushed before the usage line is asked for, so the usage is taken
    // after the case has run.
    std::cout << encode_result(run_case_here({*size, *link, std::chrono::nanoseconds(floor_ns)})) << std::endl;
    if (const std::string usage = own_usage_line(); !usage.empty())
        std::cout << usage << std::endl;
    return 0;
}

// Fixed text, not computed from the run: the figures in it must be changed by hand along with the
// link model or the protocol. The 6 ms per block are five data packets and one device report, at
// one 1 ms frame each.
void describe(std::ostream& out)
{
    out << "\nfloor: the same dongle model and link timing replayed in virtual time by a host that answers each\n"
           "request the instant it is delivered and hands the first report over in the last instant of a\n"
           "frame (the best moment, since a report goes out in the frame it is handed over in); on the USB\n"
           "full-speed model that is one 1 ms frame per host report and per device report, 6 ms per block,\n"
           "plus 2 ms for the image information's answer and the first request. The instant link has no\n"
           "floor: its figures are the tool's own cost.\n"
           "main CPU: the tool's main thread (CLOCK_THREAD_CPUTIME_ID), which also runs the emulated link's\n"
           "write path and the dongle model. proc CPU: all threads of the process, the emulated delivery\n"
           "thread included. Peak RSS: the child process that ran the case, the emulated dongle's own copy\n"
           "of the image included. react: delivery of a data request to its \"Rx data req\" line.\n"
           "wakes/blk: how often per block a wait for the dongle woke: on its answer, or at a moment that\n"
           "shows (a \"wait rsp\" line, the wait's end).\n"
           "late gaps: gaps between consecutive data requests longer than the floor's by more than half a\n"
           "frame; excess: what all gaps took beyond the floor's.\n"
           "whole run: the tool's run from start to exit, 2 s pause and bootloader search included;\n"
           "child CPU: user + system time of the child process over its whole life.\n";
}

} // namespace

// The same executable plays both roles. Started with the child flag first, it runs a single case
// and exits; otherwise it plans the cases, starts itself once per case and round, and reports on
// standard output, with progress and errors on standard error.
int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == child_flag) {
        // As the tool's own start does.
        ask_for_prompt_wakes();
        return run_child(args);
    }

    const bench_options options = parse_options(args);
    if (!options.error.empty()) {
        std::cerr << "zt461k-transfer-bench: " << options.error << "\n"
                  << "usage: zt461k-transfer-bench [--json FILE] [--sizes N,N,...] [--links instant,usb-fs] "
                     "[--repeat N] [--smoke]\n";
        return 2;
    }

    // One link and size with its floor, which is computed once, and a result for every completed
    // round. Once failed is set, the case is neither run again nor reported.
    struct planned_case {
        link_model link;
        std::size_t size;
        link_floor floor;
        std::vector<case_result> runs;
        bool failed = false;
    };
    std::vector<planned_case> cases;
    // All the floors are worked out here, before the first child starts; each child is given only
    // the per-block figure, while the whole floor goes into the report row.
    for (const link_model link : options.links)
        for (const std::size_t size : options.sizes)
            cases.push_back({link, size, compute_link_floor(emu::make_demo_image(size), link), {}});

    // The cases take turns, so that a change in the machine's load weighs on
    // all of them alike.
    const std::string self = self_path();
    bool all_ok = true;
    for (std::size_t n = 0; n < options.repeat; ++n) {
        for (planned_case& c : cases) {
            if (c.failed)
                continue;
            std::cerr << "running " << link_name(c.link) << " " << c.size << " bytes" << std::endl;
            const std::optional<case_result> result = run_case_in_child(self, {c.size, c.link, c.floor.per_block});
            // A child that gave no result and one whose result is not ok are treated alike: the
            // case is dropped, its earlier good runs included, and the others carry on.
            if (!result || !result->ok()) {
                std::cerr << "case " << link_name(c.link) << " " << c.size << " bytes did not complete" << std::endl;
                all_ok = false;
                c.failed = true;
                continue;
            }
            c.runs.push_back(*result);
        }
    }
    std::vector<bench_row> rows;
    for (planned_case& c : cases) {
        if (c.failed)
            continue;
        std::sort(c.runs.begin(), c.runs.end(),
                  [](const case_result& a, const case_result& b) { return a.transfer_s < b.transfer_s; });
        // An entire run is picked, not a median per column, so the figures in a row belong
        // together. Three runs give index 1; four give index 2, the slower of the middle two. A
        // case that has not failed holds one result per round, so the index is valid once there
        // was at least one round.
        rows.push_back({c.runs[c.runs.size() / 2], c.floor});
    }

    if (options.repeat > 1)
        std::cout << "Each row: the median of " << options.repeat << " runs by transfer time.\n\n";
    std::cout << "At the end of the run: " << machine_load() << "\n\n";
    print_tables(std::cout, rows);
    print_targets(std::cout, rows);
    describe(std::cout);
    if (!options.json_path.empty()) {
        std::ofstream json(options.json_path);
        write_json(json, rows);
        // A failed open leaves the stream in a failed state too, so this one test covers it. The
        // tables are already printed by then, and the exit status is 1 even if every case
        // completed.
        if (!json) {
            std::cerr << "zt461k-transfer-bench: cannot write " << options.json_path << std::endl;
            return 1;
        }
    }
    return all_ok ? 0 : 1;
}
