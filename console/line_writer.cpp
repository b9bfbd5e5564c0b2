#include "line_writer.h"

#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include "windows_console.h"
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace zt461k {

namespace {

#ifndef _WIN32
// `text` and a line end in one write() to `fd`, the rest written after a
// partial one: no copy into stdio's buffer and no flush of it. False, with
// errno, when it could not be written whole.
bool write_line_to(int fd, std::string_view text)
{
    char end = '\n';
    iovec parts[] = {{const_cast<char*>(text.data()), text.size()}, {&end, 1}};
    iovec* part = parts;
    std::size_t count = 2;
    while (count != 0) {
        const ssize_t written = ::writev(fd, part, static_cast<int>(count));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        auto left = static_cast<std::size_t>(written);
        while (count != 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count != 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    return true;
}
#endif

} // namespace

stream_line_writer::stream_line_writer(std::FILE* stream) : stream_(stream)
{
#ifdef _WIN32
    console_ = is_console(stream);
#else
    // Every line goes to the descriptor itself; what stdio still holds goes first.
    std::fflush(stream);
    descriptor_ = ::fileno(stream);
#endif
}

void stream_line_writer::line(std::string_view text)
{
    std::lock_guard lock(mutex_);
    erase_status();
    errno = 0;
    if (!put_line(text) && write_error_.empty())
        write_error_ = errno != 0 ? std::generic_category().message(errno) : "write failed";
    draw_status();
}

bool stream_line_writer::put_line(std::string_view text)
{
#ifdef _WIN32
    if (console_) {
        write_console_line(stream_, text);
        return true;
    }
#else
    if (descriptor_ >= 0)
        return write_line_to(descriptor_, text);
#endif
    std::string whole;
    whole.reserve(text.size() + 1);
    whole.append(text);
    whole.push_back('\n');
    return std::fwrite(whole.data(), 1, whole.size(), stream_) == whole.size() && std::fflush(stream_) == 0;
}

std::string stream_line_writer::write_error() const
{
    std::lock_guard lock(mutex_);
    return write_error_;
}

bool stream_line_writer::keep_status_on(std::FILE* terminal)
{
    std::scoped_lock lock(mutex_, setup_mutex_);
    if (!is_terminal(stream_) || !takes_status_line(terminal))
        return false;
    status_stream_ = terminal;
    erase_sequence_ = takes_erase_sequence(terminal);
    colour_ = erase_sequence_ && colour_wanted();
#ifdef _WIN32
    status_console_ = is_console(terminal);
#endif
    return true;
}

void stream_line_writer::show_status(std::string_view text)
{
    std::lock_guard lock(mutex_);
    if (status_stream_ == nullptr)
        return;
    erase_status();
    status_.assign(text);
    draw_status();
}

int stream_line_writer::columns() const
{
    std::lock_guard lock(setup_mutex_);
    return status_stream_ != nullptr ? terminal_columns(status_stream_) : 80;
}

bool stream_line_writer::takes_rows() const
{
    std::lock_guard lock(setup_mutex_);
    return status_stream_ != nullptr && erase_sequence_;
}

bool stream_line_writer::takes_colour() const
{
    std::lock_guard lock(setup_mutex_);
    return status_stream_ != nullptr && colour_;
}

void stream_line_writer::on_resize(std::function<void()> redraw)
{
    resize_.reset(); // the watch before goes first: one at a time
    bool kept = false;
    {
        std::lock_guard lock(setup_mutex_);
        kept = status_stream_ != nullptr;
    }
    if (redraw && kept)
        resize_ = std::make_unique<resize_watch>(std::move(redraw));
}

void stream_line_writer::write_status_text(std::string_view text)
{
#ifdef _WIN32
    // One console write: the console draws a stream's bytes one by one.
    if (status_console_) {
        write_console_text(status_stream_, text);
        return;
    }
#endif
    std::fwrite(text.data(), 1, text.size(), status_stream_);
    std::fflush(status_stream_);
}

void stream_line_writer::erase_status()
{
    if (status_stream_ == nullptr || status_.empty())
        return;
    // Anything the lines' stream still holds belongs before the status line goes.
    std::fflush(stream_);
    std::string erase = "\r";
    const auto rows_above = std::count(status_.begin(), status_.end(), '\n');
    if (rows_above != 0) {
        // Back to the first row, and everything from there down cleared.
        erase += "\x1b[" + std::to_string(rows_above) + "A\x1b[J";
    } else if (erase_sequence_) {
        erase += "\x1b[K";
    } else {
        erase.append(status_.size(), ' ');
        erase += '\r';
    }
    write_status_text(erase);
}

void stream_line_writer::draw_status()
{
    if (status_stream_ == nullptr || status_.empty())
        return;
    write_status_text(status_);
}

void write_lines(line_writer& out, std::string_view text)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.line(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

void transcript_writer::line(std::string_view text)
{
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
}

std::vector<std::string> transcript_writer::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

} // namespace zt461k
