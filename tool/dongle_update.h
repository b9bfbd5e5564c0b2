// One dongle's update as the tool runs it, alone or beside others: the update
// sequence with its failures turned into lines, the time limit, and what the
// summary and the report need to know of it.
#pragma once

#include "command_line.h"
#include "image_file.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zt461k {

class hid_port;
class line_writer;
class sleeper;
class transfer_interrupt;
class transfer_progress;

struct dongle_job {
    std::string location; // only the dongle there is updated; empty: wherever it is
    std::optional<std::chrono::milliseconds> timeout;
    // The stop of the transfer, as a lone update takes it (held by the
    // transfer itself); none: nothing stops it.
    transfer_interrupt* interrupt = nullptr;
    // The stop shared by updates side by side, held by their owner: it ends
    // an update before its transfer at once, and during it between blocks.
    // When set, `interrupt` is not used.
    const transfer_interrupt* shared_stop = nullptr;
    transfer_progress* progress = nullptr;
};

struct dongle_outcome_record {
    int status = 1;
    std::string last_line;
    std::uint64_t blocks_served = 0;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    double seconds = 0;
    // From the image header, when the image loaded.
    std::optional<std::string> image_version;
    std::optional<std::uint32_t> image_size;
};

// Runs the update; a failure of the platform's HID layer ends it with a line
// and status 1, as does the time limit.
dongle_outcome_record run_dongle_update(hid_port& port, line_writer& out, sleeper& sleep, const settings& values,
                                        const image_reader& read_image, const dongle_job& job);

class report_file;

// Appends the record of the update of the dongle at `location` to `report`,
// or says on `out` why it could not.
void append_record(report_file& report, line_writer& out, const std::string& location, const settings& values,
                   const dongle_outcome_record& r);

} // namespace zt461k
