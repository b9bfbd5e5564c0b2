/*
 * Puts console lines on a stream while a status text stays below them: each line erases the
 * status, is written and has the status drawn again, all under one mutex. The platform's
 * put_line() and write_status_text() do the output, and put_line_on_stream() serves where
 * put_line() has no direct route. Questions about the display take only the setup mutex.
 */
#include "line_writer.h"

#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include "windows_console.h"
#endif

namespace zt461k {

void stream_line_writer::line(std::string_view text)
{
    std::lock_guard lock(mutex_);
    erase_status();
    // Cleared so that an old error is not blamed on this write; a failure that sets no errno is
    // recorded as "write failed".
    errno = 0;
    if (!put_line(text) && write_error_.empty())
        write_error_ = errno != 0 ? std::generic_category().message(errno) : "write failed";
    draw_status();
}

// Through stdio: where no better way is open to the stream.
bool stream_line_writer::put_line_on_stream(std::string_view text)
{
    std::string whole;
    whole.reserve(text.size() + 1);
    whole.append(text);
    whole.push_back('\n');
    // fwrite may only fill the buffer, so a line counts as written once the flush succeeds too.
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
    // Must come before the assignment: the erase is sized from the text still on screen.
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
    // With a running watch this joins its thread, so `redraw` itself must not call on_resize().
    resize_.reset(); // the watch before goes first: one at a time
    bool kept = false;
    {
        std::lock_guard lock(setup_mutex_);
        kept = status_stream_ != nullptr;
    }
    if (redraw && kept)
        resize_ = std::make_unique<resize_watch>(std::move(redraw));
}

// Called with mutex_ held; status_ keeps its text, which lets draw_status() restore it after a
// line.
void stream_line_writer::erase_status()
{
    if (status_stream_ == nullptr || status_.empty())
        return;
    // Anything the lines' stream still holds belongs before the status line goes.
    std::fflush(stream_);
    std::string erase = "\r";
    // For "a\nb\nc" the count is 2: the cursor stands on the third row and goes up two before
    // clearing.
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
    // "a\n\nb\n" gives "a", "" and "b": a final line end adds no empty line. Without one, the
    // break is needed, as npos + 1 wraps to 0 and would remove nothing.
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
