// The parts of a tray run that need no dongle: the prefixed lines, the one
// progress line for every dongle, and which dongles the watcher starts.
#include "line_writer.h"
#include "prefixed_line_writer.h"
#include "status_display.h"
#include "tray_status.h"
#include "tray_table.h"
#include "tray_watch.h"
#include "update_guard.h"
#include "utf8_cut.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zt461k {
namespace {

// Exercises the pieces of a tray run one at a time, without a device or a real wait. Fakes stand
// in for the display, the sleeper and the interrupt, and record what they are handed. Where a
// check depends on time, it comes from a local `now` that the test or the fake sleeper moves
// forward. Progress reaches the screen through the handles that `progress_for` returns: stages and
// served blocks redraw it, and releasing a handle ends its transfer. The watcher is driven by
// polls with reported ends in between, and the guard by sleeps that either return or throw.
TEST(PrefixedLineWriter, EveryLineGoesWholeBehindItsLocation)
{
    transcript_writer out;
    constexpr int dongles = 4;
    // Four threads with 500 lines each give 2000 lines, enough for their writes to interleave in
    // the shared transcript.
    constexpr int lines_each = 500;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<prefixed_line_writer>> writers;
    // All writers are built before the first thread starts, because the threads index this vector
    // and a `push_back` beside them could move its storage.
    for (int d = 0; d < dongles; ++d)
        writers.push_back(std::make_unique<prefixed_line_writer>(out, "usb-1." + std::to_string(d)));
    // `d` is captured by value: by reference, each thread would read a loop variable that goes on
    // changing and then goes out of scope.
    for (int d = 0; d < dongles; ++d)
        threads.emplace_back([&, d] {
            for (int i = 0; i < lines_each; ++i)
                writers[static_cast<std::size_t>(d)]->line("Rx data req offset=" + std::to_string(i));
        });
    for (auto& t : threads)
        t.join();

    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), std::size_t{dongles * lines_each});
    // The next offset expected from each dongle. Lines of different dongles may mix in whatever
    // order, but those of one dongle must count 0, 1, 2 and so on up to 499.
    std::vector<int> next(dongles, 0);
    for (const std::string& l : lines) {
        // An assertion that ends the test, since the digit after these seven characters becomes an
        // index into `next`. It also means that there can be at most ten dongles here.
        ASSERT_EQ(l.substr(0, 7), "[usb-1.") << l;
        const int d = l[7] - '0';
        EXPECT_EQ(l, "[usb-1." + std::to_string(d) +
                         "] Rx data req offset=" + std::to_string(next[static_cast<std::size_t>(d)]++));
    }
    // The writer remembers its line without the prefix, and gives an empty text before its first
    // line.
    EXPECT_EQ(writers[2]->last_line(), "Rx data req offset=499");
    EXPECT_EQ(prefixed_line_writer(out, "x").last_line(), "");
}

// Stands in for the terminal and keeps every text it is asked to show, so a test can check both
// the latest text and how many were drawn. Whether it takes rows and colour is fixed when it is
// built, while `width` is public so that a test can change it in the middle of a run.
class recording_display final : public status_display {
public:
    explicit recording_display(bool rows = false, bool colour = false) : rows_(rows), colour_(colour) {}
    void show_status(std::string_view text) override { shown.emplace_back(text); }
    int columns() const override { return width; }
    bool takes_rows() const override { return rows_; }
    bool takes_colour() const override { return colour_; }
    // Replaces the callback held so far. Being handed an empty function therefore leaves `resized`
    // false, which is how a test sees that a tray has withdrawn its callback.
    void on_resize(std::function<void()> redraw) override { resized = std::move(redraw); }
    std::vector<std::string> shown;
    int width = 80;
    std::function<void()> resized; // what the terminal's SIGWINCH would call

private:
    bool rows_;
    bool colour_;
};

TEST(TrayStatus, OneLineShowsEveryDongleBeingWrittenTo)
{
    recording_display display;
    progress_meter::time_point now{};
    // The tray reads `now` through a reference, so its clock stands still until the test moves it.
    tray_status tray(display, false, [&] { return now; });
    // Four blocks of 256 bytes, so each block served adds 25 %.
    constexpr std::size_t image = 4 * 256;

    auto first = tray.progress_for("emu-1");
    auto second = tray.progress_for("emu-2");
    EXPECT_TRUE(display.shown.empty()) << "nothing to show before a block is served";
    first->block_served(0, image);
    EXPECT_EQ(display.shown.back(), "emu-1 25%") << "a dongle appears with its first block";
    // The clock has not moved since the first dongle was drawn, yet this block shows at once: a
    // dongle's first block does not wait for the redraw interval.
    second->block_served(0, image);
    EXPECT_EQ(display.shown.back(), "emu-1 25%  emu-2 25%");
    // Moves the clock by exactly the interval, which is already enough for the next block to be
    // drawn.
    now += progress_meter::redraw_interval;
    first->block_served(256, image);
    EXPECT_EQ(display.shown.back(), "emu-1 50%  emu-2 25%");
    // The number of drawings is compared because this block would bring emu-1 to 75 %, a value
    // that must not be shown yet.
    const std::size_t drawn = display.shown.size();
    first->block_served(512, image);
    EXPECT_EQ(display.shown.size(), drawn) << "no redraw within the interval";
    // Offset 768 plus 256 bytes reaches the image's 1024, so this block is drawn although the
    // clock has stood still since the 50 % line.
    first->block_served(768, image);
    EXPECT_EQ(display.shown.back(), "emu-1 100%  emu-2 25%") << "the last block is always drawn";
    first.reset();
    EXPECT_EQ(display.shown.back(), "emu-2 25%") << "an ended transfer leaves the line";
    second.reset();
    EXPECT_EQ(display.shown.back(), "");

    auto unshown = tray.progress_for("emu-3");
    // The line is already empty here, so its text could not reveal a needless drawing, but the
    // count can.
    const std::size_t before = display.shown.size();
    unshown.reset();
    EXPECT_EQ(display.shown.size(), before) << "a dongle that served no block never touched the line";
}

TEST(TrayStatus, TheLineIsCutToTheTerminal)
{
    // Two of four makes the 50 % of both entries.
    const progress_state half{2, 4, 2, {}};
    const std::vector<std::pair<std::string, progress_state>> dongles = {{"usb-0000:00:14.0-1.1", half},
                                                                         {"usb-0000:00:14.0-1.2", half}};
    EXPECT_EQ(render_tray_progress(dongles, 80), "usb-0000:00:14.0-1.1 50%  usb-0000:00:14.0-1.2 50%");
    // One column is left free, so 31 columns hold 30 characters: 24 for the first entry, 2 spaces
    // and the first 4 of the second. Zero columns leave no room and give an empty line instead of
    // a negative length.
    EXPECT_EQ(render_tray_progress(dongles, 31), "usb-0000:00:14.0-1.1 50%  usb-");
    EXPECT_EQ(render_tray_progress(dongles, 0), "");
}

const std::string linux_port = "usb-0000:00:14.0-1.2.3";
// 45 characters long. The rows below add one more "#USB(n)" of 7, so their ports take 52.
const std::string windows_port = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)";

TEST(TrayTable, ARowPerPortTheirPortsShortenedFromTheLeftToOneWidth)
{
    const progress_state half{256, 512, 256, std::chrono::seconds(2)};
    const std::vector<port_row> rows = {
        {windows_port + "#USB(1)", port_stage::transfer, half, {}, 0, {}},
        {windows_port + "#USB(2)", port_stage::failed, {}, "OTA Error=0x5", 1.5, {}},
        {"hub-3", port_stage::done, {}, {}, 3.6, {}},
        {"hub-4", port_stage::switching, {}, {}, 0, {}},
    };
    // The narrowest case, one column, leaves no room at all, and still each row must yield a line,
    // if an empty one.
    for (const int columns : {200, 80, 40, 20, 1}) {
        SCOPED_TRACE(columns);
        const auto lines = render_tray_table(rows, columns, true, false);
        ASSERT_EQ(lines.size(), rows.size());
        for (const std::string& l : lines)
            EXPECT_LE(l.size(), static_cast<std::size_t>(std::max(columns - 1, 0))) << l;
    }
    const auto wide = render_tray_table(rows, 200, true, false);
    // Every port is padded to the widest one: 5 characters of "hub-3" and 47 spaces make 52, then
    // come two spaces and the stage.
    EXPECT_EQ(wide[2], "hub-3" + std::string(windows_port.size() + 7 - 5, ' ') + "  done: unplug (3.6 s)");
    // Dropping the 52 characters of the port column leaves the two separating spaces in front of
    // the stage.
    EXPECT_EQ(wide[3].substr(windows_port.size() + 7), "  switching to the bootloader");

    // At 80 columns a port gets 31 characters, three of them dots, and two spaces follow, hence
    // 33. The end of the port is what stays, because that is where these two ports differ.
    const auto narrow = render_tray_table(rows, 80, true, false);
    EXPECT_EQ(narrow[0].substr(0, 33), "...ROOT(0)#USB(1)#USB(3)#USB(1)  ");
    EXPECT_EQ(narrow[1], "...ROOT(0)#USB(1)#USB(3)#USB(2)  failed: OTA Error=0x5");
    EXPECT_NE(narrow[0].find("50 %"), std::string::npos) << narrow[0];
    // The third argument decides whether a finished row asks for the dongle to be unplugged. The
    // stage starts in the same column either way, so its position in `narrow` also fits the other
    // table.
    EXPECT_EQ(render_tray_table(rows, 80, false, false)[2].substr(narrow[2].find("done")), "done (3.6 s)");
}

// Whether `text` is whole UTF-8: no sequence cut short or broken off.
bool whole_utf8(const std::string& text)
{
    // The loop has no step of its own: `at` moves on by the length of the sequence just checked.
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the length. A byte from 0x80 to 0xBF belongs inside a sequence, so
        // meeting one here gives 0 and means that the start was cut off. For example, 0xE9 asks
        // for three bytes in all.
        const std::size_t size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        // Checked before the inner loop, which would otherwise read past the end of a text whose
        // last sequence is cut short.
        if (size == 0 || at + size > text.size())
            return false;
        // Each following byte must have the form 10xxxxxx, so 0x9B passes, while an ASCII letter
        // in its place fails.
        for (std::size_t i = 1; i < size; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
                return false;
        at += size;
    }
    // An empty text counts as whole, which the one-column table needs.
    return true;
}

TEST(TrayTable, PortsOfUtf8AreShortenedByCharactersNeverInsideOne)
{
    // "集线器" (hub) and "端口" (port): three bytes a character.
    const std::string hub = "\xe9\x9b\x86\xe7\xba\xbf\xe5\x99\xa8";
    // With these names a whole port is 20 characters but 30 bytes, so cutting or padding by bytes
    // would show in the checks below.
    const std::string port = "\xe7\xab\xaf\xe5\x8f\xa3";
    const std::vector<port_row> rows = {
        {hub + "-0000:00:14.0-" + port + "1", port_stage::failed, {}, "\xe8\xae\xbe\xe5\xa4\x87 gone", 1, {}},
        {hub + "-0000:00:14.0-" + port + "2", port_stage::identity, {}, {}, 0, {}},
        {"usb-1", port_stage::done, {}, {}, 2, {}},
    };
    // Going up one column at a time moves the cut across the three-byte characters, in the ports
    // as well as in the failure text.
    for (int columns = 1; columns <= 60; ++columns) {
        SCOPED_TRACE(columns);
        const auto lines = render_tray_table(rows, columns, true, false);
        ASSERT_EQ(lines.size(), rows.size());
        const std::size_t room = static_cast<std::size_t>(std::max(columns - 1, 0));
        for (const std::string& l : lines) {
            EXPECT_TRUE(whole_utf8(l)) << l;
            EXPECT_LE(character_count(l), room) << l;
        }
        // Where the row has room for its stage, every port takes one width
        // in characters, and the stage begins in one column.
        if (columns >= 30) {
            // Columns are measured in characters because the same column lies at different byte
            // offsets behind an ASCII port and behind one with three-byte characters.
            const std::size_t stage_column = character_count(lines[2].substr(0, lines[2].find("done")));
            EXPECT_EQ(character_count(lines[1].substr(0, lines[1].find("identity"))), stage_column) << lines[1];
            EXPECT_EQ(character_count(lines[0].substr(0, lines[0].find("failed"))), stage_column) << lines[0];
        }
    }
    const auto wide = render_tray_table(rows, 80, true, false);
    EXPECT_EQ(wide[1], hub + "-0000:00:14.0-" + port + "2  identity") << "room for the whole port: never cut";
    // The 15 characters are three dots and the last 12 of the port: nine of ":00:14.0-", two of
    // the name and the digit.
    const auto narrow = render_tray_table(rows, 40, true, false);
    EXPECT_EQ(narrow[1], "...:00:14.0-" + port + "2  identity") << "cut from the left to 15 characters";
    // Five columns leave room for four characters of the tally.
    EXPECT_EQ(render_tray_tally(3, 1, {}, 5), "3 up");
    // Three columns leave room for two characters, which here are six bytes.
    EXPECT_EQ(render_tray_progress({{hub, {1, 2, 1, {}}}}, 3), hub.substr(0, 6));
}

TEST(TrayTable, DoneAndFailedAreColouredOnlyWhereAllowed)
{
    const std::vector<port_row> rows = {{"p1", port_stage::done, {}, {}, 1, {}},
                                        {"p2", port_stage::failed, {}, "Device disconnected", 1, {}},
                                        {"p3", port_stage::identity, {}, {}, 0, {}}};
    const auto plain = render_tray_table(rows, 80, true, false);
    const auto coloured = render_tray_table(rows, 80, true, true);
    for (const std::string& l : plain)
        EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
    // The colour wraps the stage text alone and is reset at its end, so neither the port nor the
    // next row takes it on. Green marks done and red marks failed; a stage still under way has no
    // escape codes.
    EXPECT_EQ(coloured[0], "p1  \x1b[32mdone: unplug (1.0 s)\x1b[0m");
    EXPECT_EQ(coloured[1], "p2  \x1b[31mfailed: Device disconnected\x1b[0m");
    EXPECT_EQ(coloured[2], "p3  identity");
}

TEST(TrayTable, TheTallyCountsAndRatesPerHour)
{
    EXPECT_EQ(render_tray_tally(0, 0, {}, 80), "0 updated, 0 failed");
    // Updates alone make the rate: 30 in 10 minutes are 180 per hour, where counting the 2
    // failures as well would give 192. With no time passed, as in the line above, the rate is left
    // out.
    EXPECT_EQ(render_tray_tally(30, 2, std::chrono::minutes(10), 80), "30 updated, 2 failed, 180 per hour");
    // Twelve columns leave room for 11 characters, exactly the length of "30 updated,".
    EXPECT_EQ(render_tray_tally(30, 2, std::chrono::minutes(10), 12), "30 updated,");
}

// The station's screen follows each dongle from its start to its pull, and
// its rows stay in the order of their ports.
TEST(TrayStatus, OnATerminalThatTakesRowsEachPortHasItsRowUntilItsDongleIsPulled)
{
    recording_display display(true);
    progress_meter::time_point now{};
    {
        // The second argument brings the tally below the rows and the request to unplug a finished
        // dongle.
        tray_status tray(display, true, [&] { return now; });
        ASSERT_TRUE(tray.table());
        // Asked for in the wrong order on purpose: the rows must be sorted by port and not by
        // arrival. With rows, a dongle shows from here on and not just from its first block.
        auto second = tray.progress_for("p2");
        auto first = tray.progress_for("p1");
        EXPECT_EQ(display.shown.back(), "p1  waiting\np2  waiting\n0 updated, 0 failed");
        first->stage_reached(update_stage::identity);
        second->stage_reached(update_stage::switching);
        EXPECT_EQ(display.shown.back(), "p1  identity\np2  switching to the bootloader\n0 updated, 0 failed");
        second->stage_reached(update_stage::bootloader);
        second->block_served(0, 4 * 256);
        // The first row and its line break take 13 characters, so the second row starts at index
        // 13.
        EXPECT_EQ(display.shown.back().substr(13, 7), "p2  [##") << "25 %: a quarter of the bar";
        second.reset();
        EXPECT_NE(display.shown.back().find("p2  [#"), std::string::npos) << "the row stays once the transfer is over";
        // Half an hour with one update gives 2 per hour; the failure does not count towards the
        // rate.
        now += std::chrono::minutes(30);
        tray.ended("p2", true, "OTA Success!", 3.6);
        tray.ended("p1", false, "read_device_info fail", 2.0);
        EXPECT_EQ(display.shown.back(),
                  "p1  failed: read_device_info fail\np2  done: unplug (3.6 s)\n1 updated, 1 failed, 2 per hour");
        // Departure changes the row but takes nothing back from the tally.
        tray.left("p2");
        EXPECT_EQ(display.shown.back(),
                  "p1  failed: read_device_info fail\np2  unplugged\n1 updated, 1 failed, 2 per hour");
        // The width changes here without the resize callback, so the tray learns of it through
        // `refresh`. Twenty columns leave 19 characters, which cut the failure short and just hold
        // "1 updated, 1 failed".
        display.width = 20;
        tray.refresh();
        EXPECT_EQ(display.shown.back(), "p1  failed: read_de\np2  unplugged\n1 updated, 1 failed")
            << "a new width: drawn again at once";
    }
    EXPECT_EQ(display.shown.back(), "") << "the screen goes with the tray";
}

TEST(TrayStatus, AResizeRedrawsTheScreenAtTheNewWidthAtOnce)
{
    recording_display display(true);
    {
        tray_status tray(display, false);
        // Ends the test when no callback was set, because calling an empty `std::function` further
        // down would throw.
        ASSERT_TRUE(display.resized) << "the screen asks to hear of resizes";
        auto p = tray.progress_for("usb-0000:00:14.0-1.2");
        p->stage_reached(update_stage::switching);
        EXPECT_EQ(display.shown.back(), "usb-0000:00:14.0-1.2  switching to the bootloader");
        // 30 columns leave 29 characters: the port shrinks from 20 to 11, two spaces follow, and
        // 16 remain for the stage.
        display.width = 30;
        // Two frames of the same width would look alike, so drawings are counted to tell a redraw
        // from none.
        const std::size_t drawn = display.shown.size();
        display.resized();
        ASSERT_EQ(display.shown.size(), drawn + 1);
        EXPECT_EQ(display.shown.back(), "...14.0-1.2  switching to the");
        display.resized();
        EXPECT_EQ(display.shown.size(), drawn + 1) << "the same width: nothing to draw";
    }
    // The display outlives the tray, and a callback left behind would reach into a destroyed
    // object.
    EXPECT_FALSE(display.resized) << "no call once the tray has gone";
}

// A dongle caught while it was still being enumerated fails before anything
// is written to it and is tried again: the tally counts each plug-in once,
// by its last try, as the summary does.
TEST(TrayStatus, TheTallyCountsATriedAgainUpdateOnceByItsLastTry)
{
    recording_display display(true);
    progress_meter::time_point now{};
    tray_status tray(display, true, [&] { return now; });
    auto first_try = tray.progress_for("p1");
    first_try.reset();
    tray.ended("p1", false, "read_device_info fail", 0.1);
    EXPECT_EQ(display.shown.back(), "p1  failed: read_device_info fail\n0 updated, 1 failed");
    // The second argument marks another try at the same plug-in. It takes the earlier failure back
    // as soon as the try begins, so the tally falls from 1 failed to 0 before the result is known.
    auto second_try = tray.progress_for("p1", true);
    EXPECT_EQ(display.shown.back(), "p1  waiting\n0 updated, 0 failed");
    second_try.reset();
    now += std::chrono::minutes(30);
    tray.ended("p1", true, "OTA Success!", 3.6);
    EXPECT_EQ(display.shown.back(), "p1  done: unplug (3.6 s)\n1 updated, 0 failed, 2 per hour");

    // Tried again and failed again: still one failure for the plug-in.
    auto other = tray.progress_for("p2");
    other.reset();
    tray.ended("p2", false, "read_device_info fail", 0.1);
    // Each further try takes one failure away and adds one at its end, so the count goes 1, 0, 1,
    // 0, 1.
    for (int i = 0; i < 2; ++i) {
        auto again = tray.progress_for("p2", true);
        again.reset();
        tray.ended("p2", false, "read_device_info fail", 0.1);
    }
    // The tally is the last line of the frame, so the text after the last line break is compared.
    EXPECT_EQ(display.shown.back().substr(display.shown.back().rfind('\n') + 1), "1 updated, 1 failed, 2 per hour");

    // A new plug-in at a port whose dongle failed counts on its own.
    tray.left("p2");
    // Without the retry mark the earlier failure stands and the new one is added to it.
    auto next = tray.progress_for("p2");
    next.reset();
    tray.ended("p2", false, "OTA Error=0x5", 1.0);
    EXPECT_EQ(display.shown.back().substr(display.shown.back().rfind('\n') + 1), "1 updated, 2 failed, 2 per hour");
}

using attached = std::map<std::string, std::string>; // location -> its interfaces

// One poll of the watcher and what goes with it. The ends are reported after the poll, so they can
// affect the next poll at the earliest.
struct watch_step {
    attached present;
    std::vector<std::string> started;
    std::vector<std::pair<std::string, bool>> ended_after; // updates that end after this poll; true: untouched
};

TEST(TrayWatch, EachWholeDongleIsUpdatedOncePerPlugIn)
{
    const attached none;
    const attached p1{{"p1", "if0 if1"}};
    const attached p1_p2{{"p1", "if0 if1"}, {"p2", "if0 if1"}};
    // In the first case the interfaces are "if0" at poll 0 and "if0 if1" at poll 1, so they differ
    // and nothing starts; poll 2 sees the same as poll 1 and starts p1.
    const std::vector<std::pair<const char*, std::vector<watch_step>>> cases = {
        {"a dongle starts once its interfaces are the same at two polls in a row",
         {{{{"p1", "if0"}}, {}, {}}, {p1, {}, {}}, {p1, {"p1"}, {}}}},
        {"dongles plugged in one after another each start once whole",
         {{none, {}, {}}, {p1, {}, {}}, {p1_p2, {"p1"}, {}}, {p1_p2, {"p2"}, {}}}},
        {"one that stays plugged in after its update is not updated again",
         {{p1, {}, {}}, {p1, {"p1"}, {{"p1", false}}}, {p1, {}, {}}, {p1, {}, {}}}},
        {"its restart at the end of its update is no departure",
         {{p1, {}, {}}, {p1, {"p1"}, {{"p1", false}}}, {none, {}, {}}, {none, {}, {}}, {p1, {}, {}}, {p1, {}, {}}}},
        {"taken out for long enough and plugged in again: updated again",
         {{p1, {}, {}},
          {p1, {"p1"}, {{"p1", false}}},
          {none, {}, {}},
          {none, {}, {}},
          {none, {}, {}},
          {p1, {}, {}},
          {p1, {"p1"}, {}}}},
        {"while it runs, its absence (the switch into its bootloader) counts for nothing",
         {{p1, {}, {}}, {p1, {"p1"}, {}}, {none, {}, {}}, {none, {}, {}}, {none, {}, {{"p1", false}}}, {p1, {}, {}}}},
        {"one that failed before anything was written to it is tried again, as often as allowed",
         {{p1, {}, {}}, {p1, {"p1"}, {{"p1", true}}}, {p1, {"p1"}, {{"p1", true}}}, {p1, {}, {}}, {p1, {}, {}}}},
        {"one that failed after a write waits for its departure",
         {{p1_p2, {}, {}}, {p1_p2, {"p1", "p2"}, {{"p1", false}, {"p2", true}}}, {p1_p2, {"p2"}, {}}, {p1_p2, {}, {}}}},
    };
    for (const auto& [why, steps] : cases) {
        SCOPED_TRACE(why);
        // Three polls of absence make a departure, and a plug-in gets at most two starts. A new
        // watcher for each case keeps one case's history out of the next.
        tray_watch watch(3, 2);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(watch.poll(steps[i].present), steps[i].started) << "poll " << i;
            for (const auto& [location, untouched] : steps[i].ended_after)
                watch.ended(location, untouched);
        }
    }
}

TEST(TrayWatch, CountsWhatIsRunning)
{
    tray_watch watch(2, 1);
    const attached both{{"a", "x"}, {"b", "x"}};
    // The first poll just notes the two dongles; the second finds them unchanged and starts both.
    watch.poll(both);
    watch.poll(both);
    EXPECT_EQ(watch.running(), 2u);
    watch.ended("a", false);
    // Ending an update at a location that had none must not lower the count, so of the two running
    // one remains.
    watch.ended("never-started", false);
    EXPECT_EQ(watch.running(), 1u);
    // The number of starts stays readable after the update has ended, and is 0 for an unknown
    // location.
    EXPECT_EQ(watch.attempt("a"), 1u);
    EXPECT_EQ(watch.attempt("never-started"), 0u);
}

// Moves the test's clock instead of waiting. It holds that clock by reference, so the guard and
// the test see the time pass together, and `now` has to be declared before the sleeper and outlive
// it.
class recording_sleeper final : public sleeper {
public:
    explicit recording_sleeper(update_guard::clock::time_point& now) : now_(now) {}
    void sleep_for(std::chrono::microseconds d) override
    {
        slept.push_back(d);
        now_ += d;
    }
    // The steps of a wait in one sleep, as a real sleeper takes them.
    int sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal&, std::uint64_t) override
    {
        // Kept apart from `slept`, so a test can tell one call for many steps from many single
        // sleeps. All the steps are reported as taken, as if the signal had not been raised.
        steps_asked.push_back(steps);
        now_ += step * steps;
        return steps;
    }
    update_guard::clock::time_point now() const override { return now_; }
    std::vector<std::chrono::microseconds> slept;
    std::vector<int> steps_asked;

private:
    update_guard::clock::time_point& now_;
};

// An interrupt the test raises by setting `stop`. Its `hold` does nothing, so what changes after a
// call to the guard's `hold` comes from the guard itself.
class flag_interrupt final : public transfer_interrupt {
public:
    void hold() override {}
    bool requested() const override { return stop; }
    bool stop = false;
};

// Turns the outcome of a sleep into text: empty when it returned, the message when it threw
// `update_cut_short`. Another kind of exception passes through and fails the test.
std::string cut_short_line(update_guard& guard, std::chrono::microseconds d)
{
    try {
        guard.sleep_for(d);
    } catch (const update_cut_short& e) {
        return e.what();
    }
    return {};
}

TEST(UpdateGuard, TheTimeLimitEndsTheUpdateAtItsNextSleep)
{
    using namespace std::chrono_literals;
    update_guard::clock::time_point now{};
    recording_sleeper inner(now);
    // The limit counts from here. The first 2 s leave 500 ms, so the second sleep is shortened to
    // that and then throws.
    update_guard guard(inner, 2500ms, nullptr, [&] { return now; });

    EXPECT_EQ(cut_short_line(guard, 2s), "");
    EXPECT_EQ(cut_short_line(guard, 2s), "Timed out: the update did not finish within 2.5 s")
        << "the sleep that runs past the limit ends at it";
    EXPECT_EQ(inner.slept, (std::vector<std::chrono::microseconds>{2s, 500ms}));
    EXPECT_EQ(cut_short_line(guard, 1ms), "Timed out: the update did not finish within 2.5 s");
    EXPECT_EQ(inner.slept.size(), 2u) << "no sleep once the time is up";

    // The seconds are written with as many decimals as they need: 30, 2.5 and 1.05.
    EXPECT_EQ(timeout_line(30s), "Timed out: the update did not finish within 30 s");
    EXPECT_EQ(timeout_line(1050ms), "Timed out: the update did not finish within 1.05 s");
}

// A sleeper that counts the time of its steps, not the machine's, so that a
// time limit counts the same steps on a busy machine as on an idle one.
TEST(UpdateGuard, WithoutAClockOfItsOwnTheLimitCountsOnItsSleepersClock)
{
    using namespace std::chrono_literals;
    update_guard::clock::time_point now{};
    recording_sleeper inner(now);
    update_guard guard(inner, 2500ms, nullptr);
    EXPECT_EQ(guard.now(), now);

    EXPECT_EQ(cut_short_line(guard, 2s), "");
    EXPECT_EQ(cut_short_line(guard, 2s), "Timed out: the update did not finish within 2.5 s");
    EXPECT_EQ(inner.slept, (std::vector<std::chrono::microseconds>{2s, 500ms}));

    // An hour later the old limit is long past, so the next sleep can pass only because
    // `limit_from_now` starts a new 2.5 s.
    now += 1h;
    guard.limit_from_now();
    EXPECT_EQ(cut_short_line(guard, 2s), "") << "counted again from the sleeper's now";
}

TEST(UpdateGuard, AStopEndsAnUpdateBeforeItsTransferAndIsLeftToTheTransferAfter)
{
    using namespace std::chrono_literals;
    update_guard::clock::time_point now{};
    recording_sleeper inner(now);
    flag_interrupt stop;
    update_guard guard(inner, std::nullopt, &stop, [&] { return now; });

    EXPECT_EQ(cut_short_line(guard, 100ms), "");
    EXPECT_FALSE(guard.requested());
    stop.stop = true;
    EXPECT_TRUE(guard.requested());
    EXPECT_EQ(cut_short_line(guard, 100ms), "OTA interrupted: the update is incomplete, run the tool again");

    // The stop is already raised. Once held, the guard no longer throws for it but still reports
    // it, so the transfer can act on it.
    update_guard transferring(inner, std::nullopt, &stop, [&] { return now; });
    transferring.hold();
    EXPECT_EQ(cut_short_line(transferring, 1ms), "") << "the transfer takes the stop between two blocks";
    EXPECT_TRUE(transferring.requested());

    update_guard unlimited(inner, std::nullopt, nullptr, [&] { return now; });
    // The 24 hours take no real time, since the sleeper just moves `now`.
    EXPECT_EQ(cut_short_line(unlimited, 24h), "");
    EXPECT_FALSE(unlimited.requested());
}

TEST(UpdateGuard, AWaitsStepsGoInOneSleepWithinTheLimitAndOneByOneWhileAStopMayEndTheUpdate)
{
    using namespace std::chrono_literals;
    update_guard::clock::time_point now{};
    recording_sleeper inner(now);
    flag_interrupt stop;
    update_guard guard(inner, 250ms, &stop, [&] { return now; });
    const wake_signal signal;

    // Before `hold` the steps arrive as 100 sleeps of 1 ms, so a stop can end the wait between two
    // of them. They use 100 of the 250 ms.
    EXPECT_EQ(guard.sleep_steps_until_raised(1ms, 100, signal, 0), 100);
    EXPECT_TRUE(inner.steps_asked.empty()) << "before the transfer a stop may come at any step";
    EXPECT_EQ(inner.slept.size(), 100u);

    guard.hold();
    EXPECT_EQ(guard.sleep_steps_until_raised(1ms, 100, signal, 0), 100);
    EXPECT_EQ(inner.steps_asked, std::vector<int>{100});
    // The wait above has brought the total to 200 ms, so just 50 of these 100 steps fit. The
    // sleeper is asked for those 50, and then the guard throws.
    EXPECT_THROW(guard.sleep_steps_until_raised(1ms, 100, signal, 0), update_cut_short);
    EXPECT_EQ(inner.steps_asked, (std::vector<int>{100, 50})) << "no further than the time limit";

    update_guard alone(inner, std::nullopt, nullptr, [&] { return now; });
    EXPECT_EQ(alone.sleep_steps_until_raised(1ms, 100, signal, 0), 100);
    EXPECT_EQ(inner.steps_asked, (std::vector<int>{100, 50, 100})) << "no shared stop: in one sleep from the start";
}

} // namespace
} // namespace zt461k
