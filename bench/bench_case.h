// One benchmark case: a complete update of an image of a given size against
// the emulated dongle over a given link, run in a process of its own so that
// its peak memory is its own.
#pragma once

#include "emulated_port.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zt461k::bench {

struct case_setup {
    std::size_t image_size = 0;
    link_model link = link_model::instant;
    // The link floor's time from one data request to the next.
    std::chrono::nanoseconds floor_per_block{};
};

std::string_view link_name(link_model link);
std::optional<link_model> parse_link(std::string_view name);

struct case_result {
    case_setup setup;
    int status = -1;           // the tool's exit status
    bool image_intact = false; // the dongle's verdict
    std::size_t blocks = 0;

    // The transfer window, "send image info" to "OTA Success!".
    double transfer_s = 0;
    double main_cpu_s = 0;    // the tool's main thread, the emulated link's write path included
    double process_cpu_s = 0; // every thread: delivery threads and the emulated dongle included
    long polls = 0;           // wakes of the waits: on a frame, at a line, at their end
    long lines = 0;
    double printing_s = 0;
    double writing_s = 0;
    double reaction_mean_us = 0; // delivery of a request to its line
    double reaction_max_us = 0;
    // The slowest reaction's parts: the wake (delivery to the return of the
    // wait's step) and the tool's work after it, with its CPU time (-1: not
    // measured).
    double slowest_wake_us = 0;
    double slowest_work_us = 0;
    double slowest_work_cpu_us = -1;
    // How long the main thread waited for a core in the transfer window
    // while it could run; -1 where unknown.
    double main_runqueue_wait_s = -1;
    long gaps = 0;       // between consecutive data requests
    long late_gaps = 0;  // longer than the floor's by more than half a frame
    double excess_s = 0; // over the floor's, summed

    // The whole run of the tool, 2 s pause and bootloader search included.
    double run_s = 0;
    // The child process from start to end (user + system), and its peak
    // resident set.
    double child_cpu_s = 0;
    long peak_rss_kib = 0;

    bool ok() const { return status == 0 && image_intact && blocks != 0; }
};

// Runs the case in this process; leaves child_cpu_s and peak_rss_kib unset.
case_result run_case_here(const case_setup& setup);

// One line of text that decode_result() reads back.
std::string encode_result(const case_result& r);
std::optional<case_result> decode_result(std::string_view text);

// Starts `self` with the child arguments for `setup`, reads its result and
// adds the child's CPU time and peak memory. nullopt when the child failed.
std::optional<case_result> run_case_in_child(const std::string& self, const case_setup& setup);

// The arguments run_case_in_child() passes, after the program name.
inline constexpr std::string_view child_flag = "--child";

} // namespace zt461k::bench
