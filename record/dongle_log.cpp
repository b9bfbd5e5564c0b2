#include "dongle_log.h"

#include "ascii_case.h"
#include "escape_controls.h"
#include "file_descriptor.h"
#include "full_stop.h"
#include "image_file.h"
#include "utc_form.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace zt461k {

namespace {

// A location names one port of one machine: no platform's is longer, and a
// file name stays well inside the 255 bytes that file systems allow.
constexpr std::size_t longest_port_part = 160;
// Files of one port begun in one second, before the name gives up.
constexpr unsigned most_taken = 100;

bool safe_in_name(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 name devices on Windows, with
// anything after a dot too ("NUL.1_....log" is the null device).
bool names_windows_device(std::string_view part)
{
    const std::string stem = ascii_upper(part.substr(0, part.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

std::string port_part(std::string_view location)
{
    std::string part;
    for (const char c : location.substr(0, longest_port_part)) {
        const bool safe = safe_in_name(c) && !(c == '.' && part.empty());
        if (safe)
            part += c;
        else if (part.empty() || part.back() != '_')
            part += '_';
    }
    while (!part.empty() && part.back() == '_')
        part.pop_back(); // the '_' before the time stands for it
    if (part.empty())
        return "dongle";
    return names_windows_device(part) ? "_" + part : part;
}

// "20261217T050251Z"
std::string utc_stamp(std::chrono::system_clock::time_point when)
{
    return utc_form(std::chrono::system_clock::to_time_t(when), "%Y%m%dT%H%M%SZ");
}

std::filesystem::path in_folder(const std::string& folder, const std::string& name)
{
    return path_from_utf8(folder) / path_from_utf8(name);
}

// The file as a line names it: the folder as it was given, then the name.
std::string shown_path(const std::string& folder, const std::string& name)
{
    const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    return escape_controls(separated ? folder + name : folder + "/" + name);
}

} // namespace

std::string log_file_name(std::string_view location, std::chrono::system_clock::time_point start, unsigned taken)
{
    std::string name = port_part(location);
    name += '_';
    name += utc_stamp(start);
    if (taken > 1) {
        name += '_';
        name += std::to_string(taken);
    }
    name += ".log";
    return name;
}

std::optional<std::string> check_log_folder(const std::string& folder)
{
    const std::filesystem::path path = path_from_utf8(folder);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec)
        std::filesystem::create_directory(path, ec);
    if (ec)
        return without_full_stop(ec.message());
    if (!std::filesystem::is_directory(path, ec))
        return std::string("not a folder");
    // A file made and removed again: the only sure answer on every platform
    // and file system (permissions, read-only mounts, access lists).
    const std::string probe = ".zt461k-ota-log-check";
    for (unsigned taken = 1; taken <= most_taken; ++taken) {
        const std::filesystem::path file = in_folder(folder, probe + std::to_string(taken));
        std::string why;
        bool exists = false;
        const int fd = create_new_file(file, why, exists);
        if (fd >= 0) {
            close_fd(fd);
            std::filesystem::remove(file, ec);
            return std::nullopt;
        }
        if (!exists)
            return why;
    }
    return std::string("no file name free");
}

dongle_log::dongle_log(line_writer& next, const std::string& folder, std::string_view location,
                       std::chrono::system_clock::time_point start)
    : next_(next), folder_(folder), start_(start), location_known_(!location.empty())
{
    std::string name;
    std::string why;
    fd_ = make_file(location, name, why);
    if (fd_ >= 0) {
        name_ = std::move(name);
        out_ = std::make_unique<background_writer>([fd = fd_](std::string_view bytes) { return write_all(fd, bytes); },
                                                   file_write_delay);
        return;
    }
    error_ = why;
    said_ = true;
    next_.line("Cannot write the log file " + shown_path(folder_, name) + ": " + escape_controls(why));
}

dongle_log::~dongle_log()
{
    out_.reset(); // every line written first
    if (fd_ >= 0)
        close_fd(fd_);
}

int dongle_log::make_file(std::string_view location, std::string& name, std::string& why) const
{
    for (unsigned taken = 1; taken <= most_taken; ++taken) {
        name = log_file_name(location, start_, taken);
        bool exists = false;
        const int fd = create_new_file(in_folder(folder_, name), why, exists);
        if (fd >= 0 || !exists)
            return fd;
    }
    why = "no file name free";
    return -1;
}

void dongle_log::fail(std::string why)
{
    if (error_.empty() && !why.empty())
        error_ = std::move(why);
}

std::string dongle_log::failure_line()
{
    if (error_.empty() || said_)
        return {};
    said_ = true;
    return "Cannot write the log file " + shown_path(folder_, name_) + ": " + escape_controls(error_);
}

void dongle_log::line(std::string_view text)
{
    next_.line(text);
    std::string say;
    {
        const std::lock_guard lock(mutex_);
        if (out_ && error_.empty()) {
            std::string whole(text);
            whole += '\n';
            out_->append(whole);
            fail(out_->error());
        }
        say = failure_line();
    }
    if (!say.empty())
        next_.line(say);
}

std::string dongle_log::file_name() const
{
    const std::lock_guard lock(mutex_);
    return name_;
}

std::string dongle_log::error() const
{
    const std::lock_guard lock(mutex_);
    return error_.empty() && out_ ? out_->error() : error_;
}

void dongle_log::finish(std::string_view location)
{
    std::unique_ptr<background_writer> ending;
    {
        const std::lock_guard lock(mutex_);
        if (fd_ < 0 || !out_)
            return;
        ending = std::move(out_); // no line goes into the file after this
    }
    // Not under the lock: a line from another thread meanwhile is not held
    // up by the disk.
    ending->flush();
    const std::string why = ending->error();
    ending.reset();
    std::string say;
    {
        const std::lock_guard lock(mutex_);
        fail(why);
        if (close_fd(fd_) != 0)
            fail(errno_text(errno));
        fd_ = -1;
        say = failure_line();
        if (error_.empty() && !location_known_ && !location.empty())
            rename_after(location);
    }
    if (!say.empty())
        next_.line(say);
}

void dongle_log::rename_after(std::string_view location)
{
    // Only the updates of one port, one after another, take its names.
    for (unsigned taken = 1; taken <= most_taken; ++taken) {
        const std::string name = log_file_name(location, start_, taken);
        std::error_code ec;
        if (std::filesystem::exists(in_folder(folder_, name), ec) || ec)
            continue;
        std::filesystem::rename(in_folder(folder_, name_), in_folder(folder_, name), ec);
        if (!ec)
            name_ = name;
        return; // else the log stays whole under the name it was begun with
    }
}

} // namespace zt461k
