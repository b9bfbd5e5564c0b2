/*
 * Turns the record of one update into a line of JSON and appends it to a report file. report_line
 * makes the text, with utc_text for both times, and append writes it through the descriptor that
 * the constructor opened and the destructor closes. A failed open leaves fd_ negative and its
 * reason in error_, and append then returns false without touching either. The mutex lets several
 * threads append to one report_file.
 */
#include "update_report.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zt461k {

namespace {

#ifdef _WIN32
int open_for_appending(const std::filesystem::path& path)
{
    // _O_BINARY keeps the closing newline one byte; in text mode it would become CR LF.
    return _wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long long write_some(int fd, const char* data, std::size_t count)
{
    return _write(fd, data, static_cast<unsigned>(count));
}
void close_fd(int fd)
{
    _close(fd);
}
bool gmtime_of(std::time_t t, std::tm& out)
{
    return gmtime_s(&out, &t) == 0;
}
#else
// Opened without blocking, so that a FIFO without a reader is an error line
// instead of a tool that waits; writes block again, as on any file.
int open_for_appending(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
long long write_some(int fd, const char* data, std::size_t count)
{
    return ::write(fd, data, count);
}
void close_fd(int fd)
{
    ::close(fd);
}
bool gmtime_of(std::time_t t, std::tm& out)
{
    return ::gmtime_r(&t, &out) != nullptr;
}
#endif

std::string system_reason(int error)
{
    return std::generic_category().message(error);
}

} // namespace

std::string utc_text(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // floor rounds towards the past, so the fraction stays within 0 to 999 before 1970 too: 1 ms
    // before the epoch gives second -1 and .999.
    const auto millis = floor<milliseconds>(when);
    const auto secs = floor<seconds>(millis);
    std::tm tm{};
    if (!gmtime_of(system_clock::to_time_t(secs), tm))
        return {};
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>((millis - secs).count()));
    return std::string(text, n) + fraction;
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
    // Indent -1 keeps the object on one line, and replace puts U+FFFD for bytes that are not
    // UTF-8, where the default handler would throw.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

report_file::report_file(const std::filesystem::path& path)
{
    fd_ = open_for_appending(path);
    if (fd_ < 0)
        error_ = system_reason(errno);
}

report_file::~report_file()
{
    if (fd_ >= 0)
        close_fd(fd_);
}

bool report_file::append(const update_record& record)
{
    const std::string text = report_line(record) + "\n";
    // Held over the whole loop: a line written in several parts must not have another thread's
    // line between them.
    const std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take only part: if 100 of 300 bytes went out, the next call starts at byte
        // 100 with 200 left.
        const long long n = write_some(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, hence the fixed text.
            error_ = n < 0 ? system_reason(errno) : "nothing written";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace zt461k
