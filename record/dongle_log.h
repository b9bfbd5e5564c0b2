// --log DIR: each dongle's whole transcript, the per-block lines included
// that a terminal leaves out, in a file of its own per port and update.
#pragma once

#include "background_writer.h"
#include "line_writer.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zt461k {

// The name of the log of the update at `location` that began at `start`, for
// example "usb-0000_00_14.0-1.2_20261217T050251Z.log" (UTC). Every run of
// bytes in the location that is not an ASCII letter, digit, '.', '-' or '_'
// becomes one '_', and so does a leading '.'; one at the end goes, and a name
// that Windows keeps for a device gets a '_' before it: the name is never a
// path, and Linux and Windows take it as it is. An unknown location is
// "dongle". `taken` > 1 marks the next free name for that port and second:
// "..._2.log".
std::string log_file_name(std::string_view location, std::chrono::system_clock::time_point start, unsigned taken = 1);

// Whether files can be made in the folder `folder` (UTF-8), which is created
// when it does not exist yet (its parent must): none, or why not.
std::optional<std::string> check_log_folder(const std::string& folder);

// The log of one update: every line goes on to `next` and into a new file in
// the folder, written by a thread of its own within file_write_delay, so that
// a slow disk never holds up the update. A file that cannot be made or
// written is said on `next` once (a write that failed, at the next line or
// at the end), and from then on error() says why; the lines still go on to
// `next`.
class dongle_log final : public line_writer {
public:
    // The file is made at once, named after `location` (empty: not known
    // yet) and `start`.
    dongle_log(line_writer& next, const std::string& folder, std::string_view location,
               std::chrono::system_clock::time_point start);
    ~dongle_log() override;
    dongle_log(const dongle_log&) = delete;
    dongle_log& operator=(const dongle_log&) = delete;

    void line(std::string_view text) override;

    // The file's name in the folder; empty when it could not be made.
    std::string file_name() const;
    // Why the log is not whole; empty while it is.
    std::string error() const;

    // The update has ended at `location`: every line is written, the file
    // is closed, and renamed after the location if it was made before the
    // location was known.
    void finish(std::string_view location);

private:
    // Makes the first free file for `location`; its descriptor, or -1 with
    // `why` set.
    int make_file(std::string_view location, std::string& name, std::string& why) const;
    // Under the lock: keeps the first failure, and gives the line that says
    // it the first time it is asked for.
    void fail(std::string why);
    std::string failure_line();
    void rename_after(std::string_view location);

    line_writer& next_;
    const std::string folder_;
    const std::chrono::system_clock::time_point start_;
    const bool location_known_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::unique_ptr<background_writer> out_; // while fd_ is open
    std::string name_;
    std::string error_;
    bool said_ = false;
};

} // namespace zt461k
