/*
 * Reaches the Windows console through the handle behind a C stream. Text is flushed from stdio
 * first, converted from UTF-8 to UTF-16 and written directly, while the queries report failure as
 * false or 0.
 */
#include "windows_console.h"

#include "windows_text.h"

#include <windows.h>

#include <io.h>

#include <string>

namespace zt461k {

namespace {

HANDLE stream_handle(std::FILE* stream)
{
    const int fd = _fileno(stream);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

bool is_console(std::FILE* stream)
{
    const HANDLE handle = stream_handle(stream);
    DWORD mode = 0;
    // GetConsoleMode fails for a pipe or a file, which makes its success the test for a console.
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

void write_console_line(std::FILE* stream, std::string_view text)
{
    std::string line(text);
    line.push_back('\n');
    write_console_text(stream, line);
}

void write_console_text(std::FILE* stream, std::string_view text)
{
    // Anything still buffered in the C stream belongs before this text.
    std::fflush(stream);
    const HANDLE handle = stream_handle(stream);
    const std::wstring wide = wide_from_utf8(text);
    const wchar_t* rest = wide.data();
    auto left = static_cast<DWORD>(wide.size());
    // One call may take only part of the text; `left` and `written` count UTF-16 units, not UTF-8
    // bytes.
    while (left > 0) {
        DWORD written = 0;
        if (WriteConsoleW(handle, rest, left, &written, nullptr) == 0 || written == 0)
            return; // the console went away; there is nobody left to tell
        rest += written;
        left -= written;
    }
}

int console_columns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(stream_handle(stream), &info) == 0)
        return 0;
    // Both window edges are inclusive: Left 0 and Right 119 make 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool enable_control_sequences(std::FILE* stream)
{
    if (under_wine())
        return false;
    const HANDLE handle = stream_handle(stream);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetConsoleMode(handle, &mode) == 0)
        return false;
    // The new bit is added to the current mode, so the console's other settings stay; nothing is
    // set when it is already on.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace zt461k
