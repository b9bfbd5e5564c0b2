/*
 * Puts "[prefix] " before each line, or nothing for an empty prefix, and remembers the last line
 * without it.
 */
#include "prefixed_line_writer.h"

namespace zt461k {

prefixed_line_writer::prefixed_line_writer(line_writer& out, std::string_view prefix)
    : out_(out), prefix_(prefix.empty() ? std::string() : std::string("[").append(prefix).append("] "))
{
}

void prefixed_line_writer::line(std::string_view text)
{
    {
        // The lock covers only last_ and is released before out_ is called, so last_line() never
        // waits for output.
        std::lock_guard lock(mutex_);
        last_.assign(text);
    }
    std::string whole;
    whole.reserve(prefix_.size() + text.size());
    whole.append(prefix_);
    whole.append(text);
    out_.line(whole);
}

std::string prefixed_line_writer::last_line() const
{
    std::lock_guard lock(mutex_);
    return last_;
}

} // namespace zt461k
