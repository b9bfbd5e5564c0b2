// The progress line of the transfer, as pure logic: which of the image's
// blocks have been served at least once, the line that shows it, and when it
// is worth drawing again. The clock is the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt461k {

// What one progress line shows.
struct progress_state {
    std::size_t distinct = 0; // blocks of the image served at least once
    std::size_t total = 0;    // blocks of the padded image
    std::size_t served = 0;   // requests answered, repeats and blocks past the end included
    // From the first block served to the latest one.
    std::chrono::steady_clock::duration elapsed{};
};

// "[#####.....]  41 %  211/513 blocks  42.6 KB/s  0:07 left", shortened to
// fit in `columns` - 1 characters (the last column is left free, so that the
// terminal never wraps the line): first the bar, then the tail. The rate and
// the time left show "--" until two blocks give a rate.
std::string render_progress(const progress_state& state, int columns);

class progress_meter {
public:
    using time_point = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds redraw_interval{100};

    // Counts the block request at `offset` answered at `now`. Returns true when
    // the line should be drawn again: for the first block, for the one that
    // completes the image, and otherwise at most once per redraw_interval.
    bool block_served(std::uint32_t offset, std::size_t image_size, time_point now);

    const progress_state& state() const { return state_; }

private:
    progress_state state_;
    std::vector<bool> seen_;
    std::optional<time_point> first_;
    std::optional<time_point> drawn_;
};

} // namespace zt461k
