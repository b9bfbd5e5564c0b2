/*
 * Turns each finished update into one JSON line and appends it to a file shared by threads and
 * possibly by other writers. The constructor opens the file and looks once at its last byte; from
 * then on append alone keeps track of whether the file ends in a partial line. The line is built
 * before the lock is taken, so the mutex covers only the descriptor, the torn flag and the write.
 * Failures come back as text instead of exceptions.
 */
#include "update_report.h"

#include "file_descriptor.h"
#include "utc_form.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace zt461k {

namespace {

// Whether the regular file at `path` has bytes and the last is no line end.
bool ends_in_torn_line(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec)
        return false;
    std::ifstream in(path, std::ios::binary);
    // One byte before the end is enough, as the size check above has ruled out an empty file,
    // where this seek would fail.
    in.seekg(-1, std::ios::end);
    char last = '\n';
    return in.get(last) && last != '\n';
}

} // namespace

std::string utc_text(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // floor rounds towards the past, so the remainder stays within 0 to 999 even before the epoch:
    // -1 ms gives second -1 and ".999Z", where truncation would give a negative fraction.
    const auto millis = floor<milliseconds>(when);
    const auto secs = floor<seconds>(millis);
    const std::string text = utc_form(system_clock::to_time_t(secs), "%Y-%m-%dT%H:%M:%S");
    if (text.empty())
        return {};
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>((millis - secs).count()));
    return text + fraction;
}

std::string report_line(const update_record& r)
{
    // ordered_json: the fields appear in the order a reader expects them.
    nlohmann::ordered_json line;
    line["location"] = r.location.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.location);
    line["start"] = utc_text(r.start);
    line["end"] = utc_text(r.end);
    line["image"] = r.image_path;
    line["version"] = r.image_version ? nlohmann::ordered_json(*r.image_version) : nlohmann::ordered_json(nullptr);
    line["size"] = r.image_size ? nlohmann::ordered_json(*r.image_size) : nlohmann::ordered_json(nullptr);
    line["last_line"] = r.last_line;
    line["exit_status"] = r.exit_status;
    line["blocks_served"] = r.blocks_served;
    line["seconds"] = r.seconds;
    line["attempt"] = r.attempt;
    line["superseded"] = r.superseded;
    // Indent -1 keeps the object on one line, and line ends inside texts are escaped. The default
    // error handler would throw on bytes that are not UTF-8.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

report_file::report_file(const std::filesystem::path& path)
{
    fd_ = open_for_appending(path, open_error_);
    torn_ = fd_ >= 0 && ends_in_torn_line(path);
}

report_file::~report_file()
{
    if (fd_ >= 0)
        close_fd(fd_);
}

std::optional<std::string> report_file::append(const update_record& record)
{
    const std::string line = report_line(record) + "\n";
    const std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return open_error_;
    // The line end goes out in the same write as the record, so no other writer can come between
    // them.
    const std::string text = torn_ ? "\n" + line : line;
    long long n;
    do
        n = write_some(fd_, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<long long>(text.size())) {
        torn_ = false;
        return std::nullopt;
    }
    if (n < 0)
        return errno_text(errno);
    // If 40 of 200 bytes went out, the next append must start with a line end. With nothing
    // written the flag keeps its value, as the file's end has not changed.
    if (n > 0)
        torn_ = true;
    return "the system took " + std::to_string(n) + " of the record's " + std::to_string(text.size()) + " bytes";
}

} // namespace zt461k
