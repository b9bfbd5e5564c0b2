// Whether two paths of the command line name one file, whether it exists yet
// or is still to be made.
#pragma once

#include <filesystem>

namespace zt461k {

// True when `a` and `b` are one existing file (by any links), or would be one
// file once made: the same path after the links of their existing parts are
// followed and "." and ".." are taken away. An empty path names nothing.
bool names_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace zt461k
