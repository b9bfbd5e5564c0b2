// The record for the production line (--report FILE): one JSON object per
// dongle update, one line each (JSON Lines), appended as the update ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace zt461k {

// What became of one dongle's update.
struct update_record {
    std::string location; // empty: unknown, written as null
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    std::string image_path;
    // From the image header as the summary line shows them; none when the
    // image did not load (written as null).
    std::optional<std::string> image_version;
    std::optional<std::uint32_t> image_size;
    std::string last_line; // the update's last console line
    int exit_status = 0;
    std::uint64_t blocks_served = 0; // data requests answered
    double seconds = 0;              // from the start of the update to its end
    // Which try on the dongle since it was plugged in this was, 1 for the
    // first, and whether a later one took its place (its failure is then not
    // the dongle's last word).
    unsigned attempt = 1;
    bool superseded = false;
};

// `record` as one JSON object on one line, without the line end. Texts that
// are not valid UTF-8 get U+FFFD for their bad bytes; times are UTC in ISO
// 8601 with milliseconds ("2026-12-17T05:02:51.123Z").
std::string report_line(const update_record& record);

// "2026-12-17T05:02:51.123Z"
std::string utc_text(std::chrono::system_clock::time_point when);

// A report file opened for appending. Each record goes out in one write of
// its whole line, so that lines of several updates, of this process or of
// another tool appending to the same file, never mix, and a record is on
// disk as soon as its update has ended, whatever happens to the run after.
// A line that the system cut short (a full disk) is never finished by a
// second write, which could land behind another writer's line: the next
// record starts on a line of its own instead, as does the first one after a
// file whose last line was cut short.
class report_file {
public:
    // Opens (creating) `path`; see ok() and open_error().
    explicit report_file(const std::filesystem::path& path);
    ~report_file();
    report_file(const report_file&) = delete;
    report_file& operator=(const report_file&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& open_error() const { return open_error_; } // why it could not be opened

    // Appends the record's line. None when it was written whole; otherwise
    // why not. Safe to call from several threads.
    std::optional<std::string> append(const update_record& record);

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::string open_error_;
    bool torn_ = false; // the file ends in a line cut short
};

} // namespace zt461k
