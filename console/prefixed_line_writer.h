// The lines of one dongle among several: each goes whole to the shared line
// writer, behind the dongle's location, and the last one is kept for the
// dongle's summary line.
#pragma once

#include "line_writer.h"

#include <mutex>
#include <string>
#include <string_view>

namespace zt461k {

class prefixed_line_writer final : public line_writer {
public:
    // Lines go to `out` as "[PREFIX] text"; with no prefix, as they are.
    prefixed_line_writer(line_writer& out, std::string_view prefix);
    void line(std::string_view text) override;

    // The text of the latest line, without the prefix; empty before the first.
    std::string last_line() const;

private:
    line_writer& out_;
    const std::string prefix_;
    mutable std::mutex mutex_;
    std::string last_;
    std::string whole_; // the line with its prefix
};

} // namespace zt461k
