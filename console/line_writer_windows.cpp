#include "line_writer.h"

#include "windows_console.h"

#include <cstdio>

namespace zt461k {

stream_line_writer::stream_line_writer(std::FILE* stream) : stream_(stream), console_(is_console(stream)) {}

bool stream_line_writer::put_line(std::string_view text)
{
    if (console_) {
        write_console_line(stream_, text);
        return true;
    }
    return put_line_on_stream(text);
}

void stream_line_writer::write_status_text(std::string_view text)
{
    // One console write: the console draws a stream's bytes one by one.
    if (status_console_) {
        write_console_text(status_stream_, text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), status_stream_);
    std::fflush(status_stream_);
}

} // namespace zt461k
