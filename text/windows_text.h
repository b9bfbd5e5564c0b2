// The tool holds all text as UTF-8; Windows speaks UTF-16. Conversions at the
// edges (command line, console, device paths, system messages) go through here,
// beside the one question the console and the waits ask of the host: Wine or not.
#pragma once

#include <string>
#include <string_view>

namespace zt461k {

std::string utf8_from_wide(std::wstring_view text);
std::wstring wide_from_utf8(std::string_view text);

// The system's description of a Win32 error code, with the code itself.
std::string windows_error_text(unsigned long code);

// True when the program runs under Wine rather than on Windows.
bool under_wine();

} // namespace zt461k
