/*
 * Keeps count of the blocks served in a transfer and renders the count as one line. block_served
 * updates the state and tells the caller whether to draw; render_progress makes the line from a
 * state alone, with no clock of its own.
 */
#include "progress_meter.h"

#include "ota_constants.h"

#include <algorithm>
#include <cstdio>

namespace zt461k {

namespace {

constexpr int widest_bar = 30;
constexpr int narrowest_bar = 10;

std::string clock_text(long long seconds)
{
    char text[32];
    // 65 seconds give 1:05, and 3725 give 1:02:05.
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

std::string tail_text(const progress_state& s)
{
    // An image without blocks counts as complete, which avoids dividing by zero. The division
    // rounds down, so 512 of 513 blocks still show 99 %.
    const std::size_t percent = s.total == 0 ? 100 : s.distinct * 100 / s.total;
    char head[64];
    std::snprintf(head, sizeof head, "%3zu %%  %zu/%zu blocks", percent, s.distinct, s.total);
    std::string text = head;

    const double seconds = std::chrono::duration<double>(s.elapsed).count();
    if (s.served < 2 || seconds <= 0) {
        text += "  -- KB/s  --:-- left";
        return text;
    }
    // The first block marks the start: the rate is that of the ones after it.
    const double blocks_per_second = static_cast<double>(s.served - 1) / seconds;
    char rate[32];
    // KB of 1000 bytes, as the benchmark counts them.
    std::snprintf(rate, sizeof rate, "  %.1f KB/s", blocks_per_second * APP_OTA_BLOCK_SIZE / 1000.0);
    text += rate;
    const std::size_t left = s.total > s.distinct ? s.total - s.distinct : 0;
    // Adding 0.5 rounds to the nearest second: 11 blocks served in 2 seconds make 5 per second,
    // and 52 left then take 10.4, shown as 0:10. The rate is above zero here, since fewer than two
    // blocks returned earlier.
    text += "  " + clock_text(static_cast<long long>(static_cast<double>(left) / blocks_per_second + 0.5)) + " left";
    return text;
}

} // namespace

std::string render_progress(const progress_state& state, int columns)
{
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    const std::string tail = tail_text(state);
    const std::size_t beside_bar = tail.size() + 4; // "[", "]" and two spaces
    // A bar that would be narrower than ten characters is dropped, and the tail is cut if it does
    // not fit alone.
    if (room < beside_bar + narrowest_bar)
        return tail.substr(0, room);

    const std::size_t width = std::min<std::size_t>(widest_bar, room - beside_bar);
    // In a bar of 30, 211 of 513 blocks fill 12.
    const std::size_t filled = state.total == 0 ? width : width * state.distinct / state.total;
    std::string line = "[";
    line.append(filled, '#');
    line.append(width - filled, '.');
    return line + "]  " + tail;
}

bool progress_meter::block_served(std::uint32_t offset, std::size_t image_size, time_point now)
{
    // Rounds up: an image one byte longer than a block has two.
    const std::size_t total = (image_size + APP_OTA_BLOCK_SIZE - 1) / APP_OTA_BLOCK_SIZE;
    // The first call sizes the list here, and a changed number of blocks empties it.
    if (seen_.size() != total) {
        seen_.assign(total, false);
        state_.distinct = 0;
        state_.total = total;
    }
    ++state_.served;
    if (!first_)
        first_ = now;
    state_.elapsed = now - *first_;

    // A block is counted once however often it is asked for; a request past
    // the image's end counts as served but is no block of the image.
    bool completed = false;
    const std::size_t block = offset / APP_OTA_BLOCK_SIZE;
    if (offset % APP_OTA_BLOCK_SIZE == 0 && block < total && !seen_[block]) {
        seen_[block] = true;
        ++state_.distinct;
        completed = state_.distinct == total;
    }
    // The block that completes the image is drawn even within the interval, or the line could stop
    // short of 100 %.
    if (drawn_ && !completed && now - *drawn_ < redraw_interval)
        return false;
    drawn_ = now;
    return true;
}

} // namespace zt461k
