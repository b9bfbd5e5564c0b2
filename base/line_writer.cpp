/*
 * Writes whole lines to a C stream or into memory, each writer under its own mutex so that lines
 * from several threads stay apart.
 */
#include "line_writer.h"

#ifdef _WIN32
#include "windows_console.h"
#endif

namespace zt461k {

stream_line_writer::stream_line_writer(std::FILE* stream) : stream_(stream)
{
#ifdef _WIN32
    console_ = is_console(stream);
#endif
}

void stream_line_writer::line(std::string_view text)
{
    std::lock_guard lock(mutex_);
#ifdef _WIN32
    if (console_) {
        write_console_line(stream_, text);
        return;
    }
#endif
    // Text and line end go out in one fwrite, so no other output to the stream can fall between
    // them.
    std::string whole;
    whole.reserve(text.size() + 1);
    whole.append(text);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stream_);
    std::fflush(stream_);
}

void write_lines(line_writer& out, std::string_view text)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.line(text.substr(0, end));
        // "a\nb" and "a\nb\n" both give two lines; empty text gives none.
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
