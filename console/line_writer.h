// Every console line of the tool goes through one line writer, so that lines
// written from the HID delivery thread never interleave with the main thread's
// and a test can read the whole transcript.
#pragma once

#include "resize_watch.h"
#include "status_display.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zt461k {

class line_writer {
public:
    virtual ~line_writer() = default;
    // Writes `text` followed by a line end, whole and at once.
    virtual void line(std::string_view text) = 0;
    // Why a line could not be written, from the first one that could not on;
    // empty while every line was.
    virtual std::string write_error() const { return {}; }
};

// Writes UTF-8 lines to a C stream, each whole and at once (on POSIX in one
// write() to its descriptor). It may also keep a status line on a terminal:
// cleared before each line and drawn again after it, under the same lock, so
// that lines from any thread are covered.
class stream_line_writer final : public line_writer, public status_display {
public:
    explicit stream_line_writer(std::FILE* stream);
    void line(std::string_view text) override;
    std::string write_error() const override;

    // Keeps the status line on `terminal` (standard error, beside the lines on
    // standard output). False, and no status line, unless both the lines'
    // stream and `terminal` are terminals, and `terminal` is no dumb one:
    // control sequences in a file, a pipe or a dumb terminal would only be
    // noise.
    bool keep_status_on(std::FILE* terminal);
    void show_status(std::string_view text) override;
    int columns() const override;
    bool takes_rows() const override;
    bool takes_colour() const override;
    void on_resize(std::function<void()> redraw) override;

private:
    // `text` and its line end, whole; false, with errno, where they were not.
    bool put_line(std::string_view text);
    bool put_line_on_stream(std::string_view text);
    void erase_status();
    void draw_status();
    void write_status_text(std::string_view text);

    mutable std::mutex mutex_; // held while a line or the status is written
    std::FILE* stream_;
    std::string write_error_;
    bool console_ = false; // a Windows console, written as UTF-16
    int descriptor_ = -1;  // where a POSIX stream's lines go in one write() each
    std::string status_;   // the status drawn now

    // Where the status goes and how: set under both locks, read under either,
    // so that the questions about the display never wait on a write.
    mutable std::mutex setup_mutex_;
    std::FILE* status_stream_ = nullptr;
    bool erase_sequence_ = true; // else the status is overwritten with spaces
    bool status_console_ = false;
    bool colour_ = false;
    std::unique_ptr<resize_watch> resize_; // not under the lock: its calls take it
};

// Writes `text` line by line.
void write_lines(line_writer& out, std::string_view text);

// Keeps the lines in memory; for tests and for programs that embed the tool.
class transcript_writer final : public line_writer {
public:
    void line(std::string_view text) override;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace zt461k
