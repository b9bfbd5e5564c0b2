// The one writer of a process's console. Every line, from any thread, goes
// into memory and a thread of the writer's own puts it on the console, so
// that no update thread and no HID delivery thread ever waits on it: a
// terminal stopped with Ctrl-S, a Windows console in selection mode, a
// stalled ssh link or a pipe whose reader pauses hold up the console alone.
// The lines come out whole and in the order they were given, standard
// output's and standard error's in one order between them.
#pragma once

#include "line_writer.h"
#include "status_display.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zt461k {

class console_writer {
public:
    // Lines for standard output go to `out`, those for standard error to
    // `err`; with `status`, the status line goes to it, after the lines given
    // before it. The sinks are called on the writer's thread only, except
    // for the status display's questions (its width, whether it takes rows
    // or colour), which are passed on at once and must not wait on writing.
    console_writer(line_writer& out, line_writer& err, status_display* status = nullptr);
    // Every line given is written first.
    ~console_writer();
    console_writer(const console_writer&) = delete;
    console_writer& operator=(const console_writer&) = delete;

    // The lines of standard output; its write_error() waits until every line
    // given before it is written.
    line_writer& out() { return out_; }
    line_writer& err() { return err_; }
    // The status line, or none where the writer keeps none.
    status_display* status() { return status_sink_ != nullptr ? &status_ : nullptr; }

    // Waits until every line given so far and the latest status are written.
    void drain();

    // What the lines wait in while the console takes none: a line costs its
    // text and this much.
    static constexpr std::size_t line_overhead = 5;
    // Past this much waiting, lines are counted instead of kept, and one line
    // says how many there were once the console takes lines again.
    static constexpr std::size_t held_limit = 64u << 20;

private:
    enum class stream : char { out, err };

    class lines final : public line_writer {
    public:
        lines(console_writer& owner, stream to, line_writer& sink) : owner_(owner), to_(to), sink_(sink) {}
        void line(std::string_view text) override { owner_.put(to_, text); }
        std::string write_error() const override;

    private:
        console_writer& owner_;
        const stream to_;
        line_writer& sink_;
    };

    class status_line final : public status_display {
    public:
        explicit status_line(console_writer& owner) : owner_(owner) {}
        void show_status(std::string_view text) override { owner_.put_status(text); }
        int columns() const override { return owner_.status_sink_->columns(); }
        bool takes_rows() const override { return owner_.status_sink_->takes_rows(); }
        bool takes_colour() const override { return owner_.status_sink_->takes_colour(); }
        void on_resize(std::function<void()> redraw) override { owner_.status_sink_->on_resize(std::move(redraw)); }

    private:
        console_writer& owner_;
    };

    void put(stream to, std::string_view text);
    void put_status(std::string_view text);
    void write_out();
    // Writes the lines in `held` and, given them, the statuses; without the lock.
    void write_batch(const std::string& held, std::size_t dropped, const std::optional<std::string>& last_frame,
                     const std::optional<std::string>& status);

    line_writer& out_sink_;
    line_writer& err_sink_;
    status_display* const status_sink_;
    lines out_;
    lines err_;
    status_line status_;

    std::mutex mutex_;
    std::condition_variable work_;    // something to write, or the end
    std::condition_variable written_; // a batch is out
    std::string held_;                // per line: its stream, its length in 4 bytes, its text
    std::size_t dropped_ = 0;         // lines not kept since the last batch
    std::optional<std::string> status_text_;
    std::optional<std::string> last_frame_; // the status a clear replaced before it was drawn
    bool writing_ = false;
    bool ending_ = false;
    std::thread thread_; // last: it starts once everything above is ready
};

} // namespace zt461k
