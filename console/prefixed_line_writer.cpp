#include "prefixed_line_writer.h"

namespace zt461k {

prefixed_line_writer::prefixed_line_writer(line_writer& out, std::string_view prefix)
    : out_(out), prefix_(prefix.empty() ? std::string() : std::string("[").append(prefix).append("] "))
{
}

void prefixed_line_writer::line(std::string_view text)
{
    // Under the lock, the same buffer for every line: no allocation per block.
    std::lock_guard lock(mutex_);
    last_.assign(text);
    whole_.assign(prefix_).append(text);
    out_.line(whole_);
}

std::string prefixed_line_writer::last_line() const
{
    std::lock_guard lock(mutex_);
    return last_;
}

} // namespace zt461k
