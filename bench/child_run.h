// Runs the benchmark's own program as a child and says what it printed, how
// much CPU it took and its peak memory; one implementation per platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zt461k::bench {

struct child_output {
    std::string standard_output;
    double cpu_s = 0;      // user + system over the child's whole life
    long peak_rss_kib = 0; // peak resident set (Windows: peak working set)
};

// nullopt when the child could not be started or did not exit with 0.
std::optional<child_output> run_child(const std::string& program, const std::vector<std::string>& args);

// Wine answers the parent's questions about an ended child with zeros, and
// so the child on Windows reports its own CPU time and peak working set as it
// ends: a line for parse_own_usage(), or nothing where the parent's figures
// are the real ones.
std::string own_usage_line();
// Overwrites `out`'s CPU time and peak memory from such a line; false when
// `line` is none.
bool parse_own_usage(const std::string& line, child_output& out);

// The path of the running program.
std::string self_path();

// Where the tool's console lines go to be written and dropped.
const char* null_device();

} // namespace zt461k::bench
