#include "console_writer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace zt461k {

console_writer::console_writer(line_writer& out, line_writer& err, status_display* status)
    : out_sink_(out), err_sink_(err), status_sink_(status), out_(*this, stream::out, out),
      err_(*this, stream::err, err), status_(*this), thread_([this] { write_out(); })
{
}

console_writer::~console_writer()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    work_.notify_one();
    thread_.join();
}

std::string console_writer::lines::write_error() const
{
    owner_.drain();
    return sink_.write_error();
}

void console_writer::put(stream to, std::string_view text)
{
    const auto length = static_cast<std::uint32_t>(text.size());
    {
        std::lock_guard lock(mutex_);
        // Once one is dropped, so is every later one until the console takes
        // the held ones: the mark stands where the lines were left out.
        if (dropped_ != 0 || held_.size() + text.size() > held_limit) {
            ++dropped_;
            return;
        }
        char header[line_overhead];
        header[0] = static_cast<char>(to);
        std::memcpy(header + 1, &length, sizeof length);
        held_.append(header, sizeof header).append(text.data(), length);
    }
    work_.notify_one();
}

void console_writer::put_status(std::string_view text)
{
    {
        std::lock_guard lock(mutex_);
        // Only the latest counts: a status the console had no time for is
        // replaced, not queued; but a clear never swallows the frame before
        // it, the one that shows how the run ended.
        if (text.empty() && status_text_ && !status_text_->empty())
            last_frame_ = std::move(*status_text_);
        status_text_.emplace(text);
    }
    work_.notify_one();
}

void console_writer::drain()
{
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return held_.empty() && dropped_ == 0 && !status_text_ && !writing_; });
}

void console_writer::write_out()
{
    std::string batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return ending_ || !held_.empty() || dropped_ != 0 || status_text_; });
        if (held_.empty() && dropped_ == 0 && !status_text_)
            return; // ending, and everything is out
        // The held lines change hands whole; the buffer they leave keeps its
        // room for the next ones.
        batch.clear();
        batch.swap(held_);
        const std::size_t dropped = std::exchange(dropped_, 0);
        std::optional<std::string> last_frame = std::exchange(last_frame_, std::nullopt);
        std::optional<std::string> status = std::exchange(status_text_, std::nullopt);
        writing_ = true;
        lock.unlock();
        write_batch(batch, dropped, last_frame, status);
        lock.lock();
        writing_ = false;
        written_.notify_all();
    }
}

void console_writer::write_batch(const std::string& held, std::size_t dropped,
                                 const std::optional<std::string>& last_frame, const std::optional<std::string>& status)
{
    std::size_t at = 0;
    while (at < held.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, held.data() + at + 1, sizeof length);
        const std::string_view text(held.data() + at + line_overhead, length);
        (static_cast<stream>(held[at]) == stream::out ? out_sink_ : err_sink_).line(text);
        at += line_overhead + length;
    }
    if (dropped != 0) {
        std::string mark = "(";
        mark.append(std::to_string(dropped)).append(" more lines not shown: the console took none for too long)");
        out_sink_.line(mark);
    }
    if (status_sink_ == nullptr)
        return;
    if (last_frame)
        status_sink_->show_status(*last_frame);
    if (status)
        status_sink_->show_status(*status);
}

} // namespace zt461k
