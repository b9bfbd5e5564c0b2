// Every console line of the tool goes through one line writer, so that lines
// written from the HID delivery thread never interleave with the main thread's
// and a test can read the whole transcript.
#pragma once

#include <cstdio>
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
};

// Writes UTF-8 lines to a C stream and flushes each one.
class stream_line_writer final : public line_writer {
public:
    explicit stream_line_writer(std::FILE* stream);
    void line(std::string_view text) override;

private:
    std::mutex mutex_;
    std::FILE* stream_;
    bool console_ = false; // a Windows console, written as UTF-16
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
