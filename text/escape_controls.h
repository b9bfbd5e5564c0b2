// Text from outside the tool (a path, an ID, a device's strings) enters a
// line of its output through here, so that each line is one the tool meant to
// print: a line end or an escape sequence in a file name can neither forge a
// line such as "OTA Success!" nor reach the terminal.
#pragma once

#include <string>
#include <string_view>

namespace zt461k {

// `text` with its control characters written out: "\n", "\r" and "\t", the
// others as "\x" and two lowercase hex digits (ESC is "\x1b"), a C1 control
// (U+0080 to U+009F, two bytes in UTF-8) as its two bytes so written.
// Everything else, a backslash included, is left as it is.
std::string escape_controls(std::string_view text);

} // namespace zt461k
