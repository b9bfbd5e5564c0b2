/*
 * Turns the tray's rows into lines of text for a terminal of a given width. One width for the port
 * column is worked out from all the rows, then each line is put together from the port, a gap and
 * the stage, and the stage is cut to what the port leaves. Colour codes go round the stage only
 * after that cut, so they neither count as characters nor lose their closing code. The tally is a
 * line of its own that shares the room and the cut.
 */
#include "tray_table.h"

#include "seconds_text.h"
#include "utf8_cut.h"

#include <algorithm>

namespace zt461k {

namespace {

constexpr std::string_view cut_mark = "...";
constexpr std::string_view gap = "  ";
constexpr std::string_view green = "\x1b[32m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view plain = "\x1b[0m";

std::size_t room_of(int columns)
{
    // The test keeps a width of 1, 0 or less from becoming a huge number in the cast: such a width
    // leaves no room.
    return columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
}

// `text` cut to its first `width` characters.
void cut_to(std::string& text, std::size_t width)
{
    text.resize(first_characters(text, width).size());
}

// The ports take at most two fifths of a row, and never less than a few
// characters of their ends.
std::size_t port_width(const std::vector<port_row>& rows, std::size_t room)
{
    std::size_t widest = 0;
    for (const port_row& r : rows)
        widest = std::max(widest, character_count(r.location));
    // With 79 characters of room the limit is 31, with 10 it is the floor of 7. Ports that are all
    // shorter take the widest one's length, and no rows give 0.
    return std::min(widest, std::max<std::size_t>(cut_mark.size() + 4, room * 2 / 5));
}

// The port in `width` characters: padded, or cut from the left.
std::string port_text(const std::string& location, std::size_t width)
{
    const std::size_t characters = character_count(location);
    if (characters <= width)
        return location + std::string(width - characters, ' ');
    // With no place for a character beside the mark, the end of the port is shown alone.
    if (width <= cut_mark.size())
        return std::string(last_characters(location, width));
    return std::string(cut_mark) + std::string(last_characters(location, width - cut_mark.size()));
}

std::string stage_text(const port_row& r, std::size_t room, bool station)
{
    switch (r.stage) {
    case port_stage::waiting:
        return "waiting";
    case port_stage::identity:
        return "identity";
    case port_stage::switching:
        return "switching to the bootloader";
    case port_stage::bootloader:
        return "bootloader";
    case port_stage::transfer:
        // render_progress leaves its last column free, so one more than the room is passed: a room
        // of 40 goes in as 41 columns.
        return render_progress(r.progress, static_cast<int>(room) + 1);
    case port_stage::done:
        return std::string(station ? "done: unplug" : "done") + " (" + seconds_text(r.seconds) + " s)";
    case port_stage::failed:
        return "failed: " + r.verdict + (r.log.empty() ? std::string() : ", log " + r.log);
    case port_stage::unplugged:
        return "unplugged";
    }
    // Reached only by a value outside the enumerators, each of which returns above.
    return {};
}

} // namespace

std::vector<std::string> render_tray_table(const std::vector<port_row>& rows, int columns, bool station, bool colour)
{
    const std::size_t room = room_of(columns);
    const std::size_t width = port_width(rows, room);
    std::vector<std::string> lines;
    for (const port_row& r : rows) {
        std::string port = port_text(r.location, width);
        port += gap;
        const std::size_t port_characters = character_count(port);
        // Nothing is left for the stage here, and the subtractions below, which are unsigned, rely
        // on this branch being taken first.
        if (port_characters >= room) {
            cut_to(port, room);
            lines.push_back(port);
            continue;
        }
        std::string stage = stage_text(r, room - port_characters, station);
        cut_to(stage, room - port_characters);
        const bool coloured = colour && (r.stage == port_stage::done || r.stage == port_stage::failed);
        if (coloured)
            stage = std::string(r.stage == port_stage::done ? green : red) + stage + std::string(plain);
        lines.push_back(port + stage);
    }
    return lines;
}

std::string render_tray_tally(std::size_t updated, std::size_t failed, std::chrono::steady_clock::duration since_start,
                              int columns)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_start).count();
    std::string line = std::to_string(updated) + " updated, " + std::to_string(failed) + " failed";
    // Below one full second there is no rate, which also avoids dividing by zero. 3 updated in 90
    // seconds give 120 per hour.
    if (seconds > 0)
        line += ", " + std::to_string(updated * 3600 / static_cast<std::size_t>(seconds)) + " per hour";
    cut_to(line, room_of(columns));
    return line;
}

} // namespace zt461k
