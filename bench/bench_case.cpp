/*
 * Runs one benchmark case of the tool against an emulated dongle and gathers its measurements.
 * run_case_in_child() starts the program again with the case on its command line, so that CPU time
 * and peak memory belong to that case alone. run_case_here() does the measured run, and
 * encode_result() and decode_result() carry its result across as one tagged line of text. Both
 * walk visit_fields(), which fixes the order of the values.
 */
#include "bench_case.h"

#include "child_run.h"
#include "demo_image.h"
#include "dongle_model.h"
#include "line_writer.h"
#include "probes.h"
#include "scenarios.h"
#include "tool_main.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace zt461k::bench {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view result_tag = "result";

double seconds(std::chrono::nanoseconds d)
{
    return std::chrono::duration<double>(d).count();
}

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The name is built from the process id, so two of these alive in one process would share a file.
// Copying is disabled because each destructor removes the path.
class temporary_file {
public:
    explicit temporary_file(const std::vector<std::uint8_t>& bytes)
        : path_(fs::temp_directory_path() / ("zt461k-bench-" + std::to_string(::getpid()) + ".bin"))
    {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~temporary_file()
    {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

// The fields in the order encode_result() writes them.
template <typename Visit> void visit_fields(case_result& r, Visit&& visit)
{
    // Values carry no names on the line, so a field added here is both written and read at the
    // same position. The setup, child_cpu_s and peak_rss_kib are absent because the parent fills
    // them in.
    visit(r.status);
    visit(r.image_intact);
    visit(r.blocks);
    visit(r.transfer_s);
    visit(r.main_cpu_s);
    visit(r.process_cpu_s);
    visit(r.polls);
    visit(r.lines);
    visit(r.printing_s);
    visit(r.writing_s);
    visit(r.reaction_mean_us);
    visit(r.reaction_max_us);
    visit(r.gaps);
    visit(r.late_gaps);
    visit(r.excess_s);
    visit(r.run_s);
    visit(r.slowest_wake_us);
    visit(r.slowest_work_us);
    visit(r.slowest_work_cpu_us);
    visit(r.main_runqueue_wait_s);
}

} // namespace

std::string_view link_name(link_model link)
{
    return link == link_model::usb_full_speed ? "usb-fs" : "instant";
}

std::optional<link_model> parse_link(std::string_view name)
{
    if (name == "usb-fs")
        return link_model::usb_full_speed;
    if (name == "instant")
        return link_model::instant;
    return std::nullopt;
}

case_result run_case_here(const case_setup& setup)
{
    case_result r;
    r.setup = setup;

    std::vector<std::uint8_t> image = emu::make_demo_image(setup.image_size);
    // The file has to be written before the next statement moves the image into the scenario.
    const temporary_file file(image);
    emu::dongle_config config = emu::scenario("success", std::move(image));
    config.record = false;
    emu::dongle_model dongle(std::move(config));

    // The tool's lines are formatted, written and flushed as on a console,
    // only into nothing.
    const std::unique_ptr<std::FILE, file_closer> sink(std::fopen(null_device(), "w"));
    if (!sink)
        return r;
    stream_line_writer out_stream(sink.get());
    stream_line_writer err_stream(sink.get());

    probe_record record;
    record.floor_per_block = setup.floor_per_block;
    probing_writer out(out_stream, record);
    probing_sleeper sleep(record);
    const std::string path = file.path();
    const std::vector<std::string_view> args = {"-f", path};
    {
        // The ports live only in this block, so they are gone before the dongle's outcome is read.
        emulated_hid_port emulated(dongle, setup.link);
        probing_port port(emulated, record);
        const auto start = steady::now();
        r.status = run_tool("zt461k-ota", args, tool_context{port, out, err_stream, sleep});
        r.run_s = seconds(steady::now() - start);
    }

    const emu::dongle_outcome outcome = dongle.outcome();
    // Set before the check for success, so a failed run still reports its blocks and the state of
    // the image.
    r.image_intact = outcome.image_intact;
    r.blocks = outcome.blocks_served;
    if (!record.succeeded)
        return r;
    r.transfer_s = seconds(record.transfer_end - record.transfer_start);
    r.main_cpu_s = seconds(record.thread_cpu_end - record.thread_cpu_start);
    r.process_cpu_s = seconds(record.process_cpu_end - record.process_cpu_start);
    r.polls = record.polls;
    r.lines = record.lines;
    r.printing_s = seconds(record.printing);
    r.writing_s = seconds(record.writing);
    if (record.reactions != 0)
        r.reaction_mean_us = record.reaction_us_sum / static_cast<double>(record.reactions);
    r.reaction_max_us = record.reaction_us_max;
    r.slowest_wake_us = record.slowest_wake_us;
    r.slowest_work_us = record.slowest_work_us;
    r.slowest_work_cpu_us = record.slowest_work_cpu_us;
    // A negative reading at either end leaves the field at its default, as the difference would
    // mean nothing.
    if (record.runqueue_wait_start.count() >= 0 && record.runqueue_wait_end.count() >= 0)
        r.main_runqueue_wait_s = seconds(record.runqueue_wait_end - record.runqueue_wait_start);
    r.gaps = record.gaps;
    r.late_gaps = record.late_gaps;
    r.excess_s = seconds(record.excess);
    return r;
}

std::string encode_result(const case_result& r)
{
    std::ostringstream text;
    // 17 significant digits are enough for a double to survive the trip through text unchanged.
    text.precision(17);
    text << result_tag;
    // visit_fields() takes a non-const reference so that it can also serve decoding; a const
    // result needs this copy.
    case_result copy = r;
    visit_fields(copy, [&text](const auto& field) { text << ' ' << field; });
    return text.str();
}

std::optional<case_result> decode_result(std::string_view line)
{
    std::istringstream text{std::string(line)};
    std::string tag;
    text >> tag;
    if (tag != result_tag)
        return std::nullopt;
    case_result r;
    visit_fields(r, [&text](auto& field) { text >> field; });
    // A failed read leaves the stream failed, so one check after the last field catches a short or
    // malformed line.
    if (!text)
        return std::nullopt;
    return r;
}

std::optional<case_result> run_case_in_child(const std::string& self, const case_setup& setup)
{
    std::optional<child_output> child =
        run_child(self, {std::string(child_flag), std::to_string(setup.image_size), std::string(link_name(setup.link)),
                         std::to_string(setup.floor_per_block.count())});
    if (!child)
        return std::nullopt;

    std::optional<case_result> r;
    std::istringstream lines(child->standard_output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') // Windows' text mode
            line.pop_back();
        // The child may print other lines too; those go to parse_own_usage() with the child's
        // record, which is why its usage figures are read after the loop. If several result lines
        // came, the last would count.
        if (auto decoded = decode_result(line))
            r = decoded;
        else
            parse_own_usage(line, *child);
    }
    if (!r)
        return std::nullopt;
    // The line does not carry the setup, so it is restored from the caller's.
    r->setup = setup;
    r->child_cpu_s = child->cpu_s;
    r->peak_rss_kib = child->peak_rss_kib;
    return r;
}

} // namespace zt461k::bench
