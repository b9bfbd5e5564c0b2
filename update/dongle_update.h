// One dongle's update as the tool runs it, alone or beside others: the update
// sequence with every failure turned into a line, the claim of the dongle,
// the time limit, and what the summary and the report need to know of it.
#pragma once

#include "dongle_claim.h"
#include "image_file.h"
#include "update_options.h"
#include "update_report.h"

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
    std::string program;               // the tool's name, for the line that refuses a run
    std::string location;              // only the dongle there is updated; empty: wherever it is
    const lock_names* locks = nullptr; // none: no locks are taken
    // The stop of the transfer, as a lone update takes it (held by the
    // transfer itself); none: nothing stops it.
    transfer_interrupt* interrupt = nullptr;
    // A stop held by the job's owner from the start: it ends an update before
    // its transfer at once, and during it between blocks. When set,
    // `interrupt` is not used.
    const transfer_interrupt* shared_stop = nullptr;
    transfer_progress* progress = nullptr;
};

// The record of the update (its location as far as the update learnt it, its
// image path left to the report), and what decides whether it is tried again.
struct dongle_outcome_record : update_record {
    dongle_outcome_record() { exit_status = 1; }

    // Something was written to a dongle: a run that failed without may be
    // tried again on the same dongle.
    bool wrote = false;
    // Another run has the dongle (or its lock could not be taken).
    bool refused = false;
};

// Runs the update. Nothing escapes: a failure of the platform's HID layer, the
// time limit (counted from the dongle's arrival after a wait), a stop and any
// unexpected error end it with a line and status 1.
dongle_outcome_record run_dongle_update(hid_port& port, line_writer& out, sleeper& sleep, const update_options& values,
                                        const image_reader& read_image, const dongle_job& job);

// Appends the record of the update to `report`; false, after a line on `out`
// that says why, when it could not be written whole.
bool append_record(report_file& report, line_writer& out, const update_options& values, const dongle_outcome_record& r);

} // namespace zt461k
