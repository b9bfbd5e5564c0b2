// --all: every attached dongle updated side by side, each followed by its
// location; with --wait, the production line: each dongle as it is plugged in,
// until Ctrl-C.
//
// Each dongle gets a thread of its own that runs exactly the update of a lone
// dongle, on a session of its own, restricted to the dongle's location; the
// threads share only the HID port, the line writer (each line goes whole,
// behind the location), the status line and the report file. Threads rather
// than processes: the update's records are per session already, a thread
// sleeps in its waits as a process would, and one process keeps one console,
// one status line, one report file and one Ctrl-C for the whole tray.
#pragma once

#include <string>
#include <string_view>

namespace zt461k {

class report_file;
struct run_context;
struct update_options;

// 0 only when every dongle ended with "OTA Success!" and every record and
// log was written; 1 otherwise, and at once with one line when no dongle is
// attached (without --wait), when the locations are unknown, or when the
// image did not load. Each update's record goes to `report`, if any, as the
// update ends, and its whole transcript to a file of its own in the folder
// `log_folder`, unless that is empty.
int run_tray(std::string_view program, const update_options& values, const run_context& context, report_file* report,
             const std::string& log_folder = {});

} // namespace zt461k
