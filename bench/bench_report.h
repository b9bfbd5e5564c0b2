// The benchmark's output: the tables for a person, JSON for a program, and
// the verdict on each target. The verdicts are information, not a test.
#pragma once

#include "bench_case.h"
#include "link_floor.h"

#include <ostream>
#include <string>
#include <vector>

namespace zt461k::bench {

struct bench_row {
    case_result result;
    link_floor floor;

    double blocks_per_s() const;
    double kb_per_s() const; // 1000 bytes of served blocks per second
    double ratio() const;    // wall / floor; 0 when the link has no floor
    double main_cpu_us_per_block() const;
    double process_cpu_us_per_block() const;
};

void print_tables(std::ostream& out, const std::vector<bench_row>& rows);
void print_targets(std::ostream& out, const std::vector<bench_row>& rows);
void write_json(std::ostream& out, const std::vector<bench_row>& rows);

// "load average 0.52 0.61 0.70 (1, 5, 15 min)" from /proc/loadavg, or a
// line that says it is unknown: the figures move with the machine's load.
std::string machine_load();

} // namespace zt461k::bench
