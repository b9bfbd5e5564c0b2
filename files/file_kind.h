// Why a file found at a path is not the regular file that was wanted.
#pragma once

#include <string>

namespace zt461k {

// "is a directory, not a regular file", "is a FIFO, not a regular file", ...
// for the type bits of a stat record's st_mode.
std::string not_regular_file_reason(unsigned int st_mode);

} // namespace zt461k
