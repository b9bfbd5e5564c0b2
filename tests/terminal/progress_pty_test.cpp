// zt461k-ota-sim in a pseudo-terminal, as a person at a terminal runs it: the
// progress line appears, counts each block once, reaches 100 % and leaves
// the screen holding the tool's lines alone. With the output in a pipe the
// bytes are those of a run without any terminal.
#include <gtest/gtest.h>

#ifdef __APPLE__
#include <util.h>
#else
#include <pty.h>
#endif
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class to { terminal, pipe };

struct captured {
    std::string terminal; // every byte the terminal received
    std::string out;      // standard output, when it went to a pipe
    std::string err;      // standard error, when it went to a pipe
    int status = -1;
};

// Called after each read with every byte the terminal has received so far,
// the sim's process and the terminal's master side: a test acts on the run
// there (resizes the terminal, signals the sim).
using run_watch = std::function<void(const std::string& terminal, pid_t sim, int master)>;

// Runs the sim with its standard input on a new pseudo-terminal of `columns`
// columns, of the kind `term` names, and standard output and error where asked.
captured run_sim(const std::vector<std::string>& args, to out, to err, int columns = 120, const char* term = "xterm",
                 const char* no_colour = nullptr, const run_watch& watch = {})
{
    captured result;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 50;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return result;
    }
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }

    std::vector<std::string> words = {ZT_SIM_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(out == to::terminal ? slave : out_pipe[1], 1);
        dup2(err == to::terminal ? slave : err_pipe[1], 2);
        for (const int fd : {master, slave, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        setenv("TERM", term, 1);
        if (no_colour != nullptr)
            setenv("NO_COLOR", no_colour, 1);
        else
            unsetenv("NO_COLOR");
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (const int fd : {slave, out_pipe[1], err_pipe[1]})
        close(fd);

    // The terminal reads EIO once the child and its output are gone.
    struct source {
        int fd;
        std::string* into;
    };
    std::vector<source> open_sources = {
        {master, &result.terminal}, {out_pipe[0], &result.out}, {err_pipe[0], &result.err}};
    while (!open_sources.empty()) {
        std::vector<pollfd> fds;
        for (const source& s : open_sources)
            fds.push_back({s.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 60000) <= 0) {
            ADD_FAILURE() << "the sim gave no output for a minute";
            break;
        }
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                open_sources[i].into->append(buffer, static_cast<std::size_t>(n));
                if (watch && open_sources[i].fd == master)
                    watch(result.terminal, child, master);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            close(fds[i].fd);
            open_sources.erase(open_sources.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// What a terminal shows after the bytes fed to it: printable bytes
// overwrite the cell under the cursor, CR goes to the start of the line, LF
// to the next line, and ESC [ K erases to the end of the line. Where `rows`
// (a status of several rows), ESC [ n A goes up n lines and ESC [ J erases to
// the end of the screen too; where `colour`, ESC [ n m is taken (and shows
// nothing). Any other control sequence is collected in `unknown`.
struct terminal_screen {
    explicit terminal_screen(bool rows_taken = false, bool colour_taken = false)
        : rows_ok(rows_taken), colour_ok(colour_taken)
    {
    }

    void feed(const std::string& bytes, std::size_t from = 0, std::size_t to = std::string::npos)
    {
        to = std::min(to, bytes.size());
        for (std::size_t i = from; i < to; ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                if (++row == rows.size())
                    rows.emplace_back();
            } else if (c == '\x1b') {
                i = control(bytes, i);
            } else if (static_cast<unsigned char>(c) < 0x20) {
                unknown += c;
            } else {
                std::string& line = rows[row];
                if (line.size() < column)
                    line.resize(column, ' ');
                if (column < line.size())
                    line[column] = c;
                else
                    line.push_back(c);
                ++column;
            }
        }
    }

    // The lines shown, without the empty ones at the bottom.
    std::vector<std::string> shown() const
    {
        std::vector<std::string> lines = rows;
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }

    std::vector<std::string> rows = std::vector<std::string>(1);
    std::size_t row = 0;
    std::size_t column = 0;
    std::string unknown;
    bool rows_ok;
    bool colour_ok;

private:
    // The control sequence at `i`; returns where it ends.
    std::size_t control(const std::string& bytes, std::size_t i)
    {
        std::size_t end = i + 2;
        while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 || bytes[end] == ';'))
            ++end;
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[' || end >= bytes.size()) {
            unknown += bytes.substr(i, 8);
            return i;
        }
        const std::string number = bytes.substr(i + 2, end - i - 2);
        const char final = bytes[end];
        if (final == 'K' && number.empty()) {
            rows[row].resize(std::min(rows[row].size(), column));
        } else if (final == 'A' && rows_ok) {
            row -= std::min<std::size_t>(row, number.empty() ? 1 : std::stoul(number));
        } else if (final == 'J' && number.empty() && rows_ok) {
            rows[row].resize(std::min(rows[row].size(), column));
            rows.resize(row + 1);
        } else if (final == 'm' && colour_ok) {
        } else {
            unknown += bytes.substr(i, end - i + 1);
        }
        return end;
    }
};

std::vector<std::string> screen(const std::string& bytes, std::string& unknown)
{
    terminal_screen terminal;
    terminal.feed(bytes);
    unknown += terminal.unknown;
    return terminal.shown();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct frame {
    std::string text;
    int percent;
    std::size_t distinct;
    std::size_t total;
    std::size_t at; // where it begins in the terminal's bytes
};

// Every run of printable bytes that starts a line or follows an erase, with
// where it begins: what was drawn at the start of a line.
std::vector<std::pair<std::string, std::size_t>> drawn_texts(const std::string& bytes)
{
    std::vector<std::pair<std::string, std::size_t>> found;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = start;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20)
            ++end;
        found.emplace_back(bytes.substr(start, end - start), start);
        const std::size_t erase = bytes.find("\x1b[K", end);
        const std::size_t line = bytes.find('\n', end);
        if (erase == std::string::npos && line == std::string::npos)
            break;
        start = std::min(erase == std::string::npos ? bytes.size() : erase + 3,
                         line == std::string::npos ? bytes.size() : line + 1);
    }
    return found;
}

// Every progress line drawn.
std::vector<frame> frames_in(const std::string& bytes)
{
    static const std::regex progress(R"(^\[[#.]*\] +([0-9]+) %  ([0-9]+)/([0-9]+) blocks  .* left$)");
    std::vector<frame> found;
    for (const auto& [text, start] : drawn_texts(bytes)) {
        std::smatch m;
        if (std::regex_match(text, m, progress))
            found.push_back({text, std::stoi(m[1]), std::stoul(m[2]), std::stoul(m[3]), start});
    }
    return found;
}

// How many different blocks the lines in `bytes` before `end` asked for.
std::size_t blocks_asked_for_before(const std::string& bytes, std::size_t end)
{
    static const std::regex request("Rx data req offset=(0x[0-9a-f]+)");
    std::vector<std::string> offsets;
    const std::string before = bytes.substr(0, end);
    for (std::sregex_iterator i(before.begin(), before.end(), request), last; i != last; ++i)
        offsets.push_back((*i)[1]);
    std::sort(offsets.begin(), offsets.end());
    return static_cast<std::size_t>(std::unique(offsets.begin(), offsets.end()) - offsets.begin());
}

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// A "wait rsp" line comes only where the machine stalled the run for 100 ms;
// a tray's has its dongle's location before it.
std::vector<std::string> without_waits(std::vector<std::string> lines)
{
    static const std::regex wait(R"(^(\[[^ ]+\] )?wait rsp$)");
    lines.erase(
        std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return std::regex_match(l, wait); }),
        lines.end());
    return lines;
}

// What the terminal shows must be the lines of the same run without one:
// standard output, then the sim's verdict on standard error.
void expect_screen_is_the_lines_alone(const captured& run, const std::vector<std::string>& args)
{
    const captured plain = run_sim(args, to::pipe, to::pipe);
    std::vector<std::string> expected = lines_of(plain.out);
    for (const std::string& l : lines_of(plain.err))
        expected.push_back(l);
    std::string unknown;
    EXPECT_EQ(without_waits(screen(run.terminal, unknown)), without_waits(expected));
    EXPECT_EQ(unknown, "") << "only CR, LF and erase-line are used";
}

TEST(ProgressInATerminal, RepeatedBlocksCountOnceAndTheLineGoesWhenTheTransferEnds)
{
    // 20 blocks in order, four of them asked for again.
    const std::vector<std::string> args = {"--scenario", "repeats"};
    const captured run = run_sim(args, to::terminal, to::terminal);
    EXPECT_EQ(run.status, 0);
    const std::vector<frame> frames = frames_in(run.terminal);
    ASSERT_GE(frames.size(), 2u) << run.terminal;
    EXPECT_EQ(frames.front().distinct, 1u) << "drawn as soon as the first block is served";
    // Every frame drawn, not only the last: a block counted twice shows in
    // the frame after it and may be gone again by the end.
    std::size_t before = 0;
    for (const frame& f : frames) {
        EXPECT_EQ(f.total, 20u) << f.text;
        EXPECT_GE(f.distinct, before) << "backwards: " << f.text;
        EXPECT_LE(f.distinct, f.total) << f.text;
        EXPECT_LE(f.distinct, blocks_asked_for_before(run.terminal, f.at))
            << "more blocks than the bootloader has asked for: " << f.text;
        EXPECT_EQ(f.percent, static_cast<int>(f.distinct * 100 / f.total)) << f.text;
        before = f.distinct;
    }
    EXPECT_EQ(frames.back().percent, 100) << frames.back().text;
    EXPECT_EQ(frames.back().distinct, 20u) << frames.back().text;

    std::string unknown;
    const std::vector<std::string> shown = screen(run.terminal, unknown);
    EXPECT_EQ(count_lines(shown, "Rx data req offset="), 24u) << "24 requests for 20 blocks";
    expect_screen_is_the_lines_alone(run, args);
}

TEST(ProgressInATerminal, ARandomOrderOnANarrowTerminal)
{
    const std::vector<std::string> args = {"--scenario", "random-order", "--seed", "7"};
    const captured run = run_sim(args, to::terminal, to::terminal, 60);
    EXPECT_EQ(run.status, 0);
    const std::vector<frame> frames = frames_in(run.terminal);
    ASSERT_FALSE(frames.empty()) << run.terminal;
    for (const frame& f : frames)
        EXPECT_LT(f.text.size(), 60u) << "a line as wide as the terminal would wrap: " << f.text;
    EXPECT_EQ(frames.back().distinct, 20u) << frames.back().text;
    EXPECT_EQ(frames.back().percent, 100) << frames.back().text;
    expect_screen_is_the_lines_alone(run, args);
}

TEST(ProgressInATerminal, NoProgressAndADumbTerminalLeaveTheLinesAlone)
{
    struct no_line_case {
        std::vector<std::string> args;
        const char* term;
    };
    const no_line_case cases[] = {
        {{"--link", "instant", "--no-progress"}, "xterm"},
        {{"--link", "instant"}, "dumb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("TERM=") + c.term);
        const captured run = run_sim(c.args, to::terminal, to::terminal, 120, c.term);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.terminal.find('\x1b'), std::string::npos);
        EXPECT_TRUE(frames_in(run.terminal).empty());
        expect_screen_is_the_lines_alone(run, c.args);
    }
}

std::string expected_file(const char* name)
{
    std::ifstream in(std::string(ZT_EXPECTED_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProgressInATerminal, OutputInAPipeIsTheSameBytesAsEver)
{
    // Recorded before the progress line existed.
    const std::string expected = expected_file("sim_success_instant.txt");
    ASSERT_FALSE(expected.empty());

    const captured piped = run_sim({"--link", "instant"}, to::pipe, to::terminal);
    EXPECT_EQ(piped.status, 0);
    // Every line whole and at its place, each with its line end; a busy
    // machine's "wait rsp" lines aside.
    EXPECT_EQ(without_waits(lines_of(piped.out)), without_waits(lines_of(expected)));
    EXPECT_TRUE(!piped.out.empty() && piped.out.back() == '\n');
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
    EXPECT_EQ(piped.terminal.find('\x1b'), std::string::npos) << "no status line beside a pipe";
    EXPECT_EQ(lines_of(piped.terminal).size(), 1u) << "the verdict alone: " << piped.terminal;

    // With standard error in a file, there is no terminal to draw on either.
    const captured logged = run_sim({"--link", "instant"}, to::terminal, to::pipe);
    EXPECT_EQ(logged.status, 0);
    EXPECT_EQ(logged.terminal.find('\x1b'), std::string::npos);
    EXPECT_EQ(logged.err.find('\x1b'), std::string::npos);
    EXPECT_TRUE(frames_in(logged.err).empty());
}

// The lines of dongles side by side come in any order, and the summary's
// seconds differ from run to run: sorted, with the seconds taken out.
std::vector<std::string> tray_lines(std::vector<std::string> lines)
{
    static const std::regex seconds(R"(, [0-9]+\.[0-9] s\)$)");
    for (std::string& l : lines)
        l = std::regex_replace(l, seconds, ", S s)");
    lines = without_waits(std::move(lines));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of a run in a pipe, as a terminal run shows them: without the
// per-block ones.
std::vector<std::string> without_block_lines(std::vector<std::string> lines)
{
    static const std::regex per_block(R"(^\[[^ ]+\] Rx data req offset=)");
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return std::regex_search(l, per_block); }),
                lines.end());
    return lines;
}

std::vector<std::string> piped_lines(const std::vector<std::string>& args)
{
    const captured plain = run_sim(args, to::pipe, to::pipe);
    std::vector<std::string> lines = lines_of(plain.out);
    for (const std::string& l : lines_of(plain.err))
        lines.push_back(l);
    return lines;
}

// The station's screen of a run: every frame (what the terminal shows just
// before the screen is erased for a line or a redraw) has the rows of the
// ports that have started, at the bottom, in the order of their ports, each
// narrower than the terminal and in one of the stages.
struct station_frames {
    std::size_t frames = 0;
    std::size_t with_every_port = 0;
    std::set<std::string> stages_seen;
};

// `narrow`: the stages may be cut short.
station_frames check_frames(const std::string& bytes, int columns, std::size_t ports, bool colour, bool narrow = false)
{
    static const std::regex cut_row(
        R"(^(emu-[0-9]+|\.\.\.\S*#USB\([0-9]\)|(?:usb-|\.\.\.)[0-9:]*14\.0-1\.[0-9]) +(.*)$)");
    static const std::regex row(
        R"(^(emu-[0-9]+|\.\.\.\S*#USB\([0-9]\)|(?:usb-|\.\.\.)[0-9:]*14\.0-1\.[0-9]) +(waiting|identity|switching to the bootloader|bootloader|\[[#.]*\] .*|.*[0-9]+ %.*|done \([0-9.]+ s\)|failed: .+)$)");
    station_frames seen;
    terminal_screen terminal(true, colour);
    std::size_t fed = 0;
    for (std::size_t at = bytes.find("\r\x1b["); at != std::string::npos; at = bytes.find("\r\x1b[", at + 1)) {
        terminal.feed(bytes, fed, at);
        fed = at;
        std::vector<std::string> rows;
        static const std::regex port_row(
            R"(^(emu-[0-9]+|\.\.\.\S*#USB\([0-9]\)|(?:usb-|\.\.\.)[0-9:]*14\.0-1\.[0-9]) )");
        for (std::size_t r = terminal.row + 1; r-- > 0 && std::regex_search(terminal.rows[r], port_row);)
            rows.insert(rows.begin(), terminal.rows[r]);
        if (rows.empty())
            continue;
        ++seen.frames;
        std::string previous;
        for (const std::string& r : rows) {
            EXPECT_LT(r.size(), static_cast<std::size_t>(columns)) << "a row as wide as the terminal wraps: " << r;
            std::smatch m;
            if (!std::regex_match(r, m, narrow ? cut_row : row)) {
                ADD_FAILURE() << "not a row of the screen: " << r;
                continue;
            }
            EXPECT_LT(previous, m[1].str()) << "rows out of order or twice: " << r;
            previous = m[1].str();
            const std::string stage = m[2].str();
            seen.stages_seen.insert(stage.find(" %") != std::string::npos ? "transfer" : stage.substr(0, 4));
        }
        if (rows.size() == ports)
            ++seen.with_every_port;
    }
    return seen;
}

TEST(ProgressInATerminal, ATrayHasARowPerPortBelowItsLinesAndCutsNoLine)
{
    // Eight ports named as Windows names them; the first dongle fails after
    // two blocks; a block takes about 2 ms.
    const std::vector<std::string> args = {
        "--dongles",    "8",      "--locations", "windows",      "--all", "--reenumerate-delay-ms", "0", "--scenario",
        "error-status", "--link", "usb-fs",      "--image-size", "16384"};
    constexpr int columns = 80;
    const captured run = run_sim(args, to::terminal, to::terminal, columns, "xterm", "1");
    EXPECT_EQ(run.status, 1);
    const station_frames seen = check_frames(run.terminal, columns, 8, false);
    EXPECT_GT(seen.with_every_port, 0u) << "no frame showed the eight ports at once";
    for (const char* stage : {"wait", "iden", "swit", "boot", "transfer", "done", "fail"})
        EXPECT_TRUE(seen.stages_seen.contains(stage)) << stage;

    std::string unknown;
    terminal_screen terminal(true);
    terminal.feed(run.terminal);
    EXPECT_EQ(terminal.unknown, "") << "NO_COLOR: no colour";
    EXPECT_EQ(tray_lines(terminal.shown()), tray_lines(without_block_lines(piped_lines(args))))
        << "a line cut by the screen or by another dongle's, or the screen left behind";
}

TEST(ProgressInATerminal, TheScreenIsColouredOnlyWhereAllowedAndFitsANarrowTerminal)
{
    const std::vector<std::string> args = {"--dongles", "2",          "--all",       "--reenumerate-delay-ms",
                                           "0",         "--scenario", "error-status"};
    const captured coloured = run_sim(args, to::terminal, to::terminal, 80);
    EXPECT_NE(coloured.terminal.find("\x1b[31mfailed: OTA Error=0x5\x1b[0m"), std::string::npos);
    EXPECT_NE(coloured.terminal.find("\x1b[32mdone ("), std::string::npos);

    const captured narrow = run_sim(args, to::terminal, to::terminal, 20);
    EXPECT_EQ(narrow.status, 1);
    EXPECT_GT(check_frames(narrow.terminal, 20, 2, true, true).frames, 0u);
    terminal_screen terminal(true, true);
    terminal.feed(narrow.terminal);
    EXPECT_EQ(terminal.unknown, "");
    EXPECT_EQ(tray_lines(terminal.shown()), tray_lines(without_block_lines(piped_lines(args))));

    const captured dumb = run_sim(args, to::terminal, to::terminal, 80, "dumb");
    EXPECT_EQ(dumb.terminal.find('\x1b'), std::string::npos) << "a dumb terminal gets plain lines";
    std::string unknown;
    EXPECT_EQ(tray_lines(screen(dumb.terminal, unknown)), tray_lines(piped_lines(args)));
    EXPECT_EQ(unknown, "");
}

// Eight ports named as Linux names them; the first dongle fails after two
// blocks.
std::vector<std::string> linux_tray(std::vector<std::string> more = {})
{
    std::vector<std::string> args = {"--dongles", "8",          "--locations",  "linux",
                                     "--all",     "--scenario", "error-status", "--reenumerate-delay-ms",
                                     "0",         "--link",     "usb-fs",       "--image-size",
                                     "16384"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::size_t rows_ending_with(const terminal_screen& terminal, const std::string& stage)
{
    const auto rows = terminal.shown();
    return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const std::string& r) {
        return r.starts_with("usb-0000:00:14.0-1.") && r.ends_with(stage);
    }));
}

// The first frame drawn after the first `from` bytes (the read before may
// have ended inside its erase), up to the next erase: its rows, or nothing
// when it printed a line above them.
std::vector<std::string> first_frame_after(const std::string& bytes, std::size_t from)
{
    static const std::regex erase("^\r\x1b\\[[0-9]+A\x1b\\[J");
    static const std::regex port_row(R"(^(\.\.\.|usb-)[0-9:]*14\.0-1\.[0-9] )");
    const std::size_t drawn = bytes.find("\r\x1b[", from == 0 ? 0 : from - 1);
    if (drawn == std::string::npos)
        return {};
    const std::size_t next = bytes.find("\r\x1b[", drawn + 1);
    const std::string frame = std::regex_replace(bytes.substr(drawn, next - drawn), erase, "");
    std::vector<std::string> rows = lines_of(frame);
    for (std::string& r : rows) {
        if (r.ends_with('\r'))
            r.pop_back();
        if (!std::regex_search(r, port_row))
            return {};
    }
    return rows;
}

TEST(ProgressInATerminal, AResizeMidRunRedrawsTheScreenAtTheNewWidthAtOnce)
{
    const std::vector<std::string> args = linux_tray();
    constexpr int wide = 100;
    constexpr int narrow = 50;
    terminal_screen watched(true);
    std::size_t fed = 0;
    std::size_t resized_at = std::string::npos; // the terminal's bytes before the resize
    const run_watch watch = [&](const std::string& bytes, pid_t sim, int master) {
        if (resized_at != std::string::npos)
            return;
        watched.feed(bytes, fed);
        fed = bytes.size();
        // Every dongle in the 2 s pause after its switch, when nothing
        // else draws the screen.
        if (rows_ending_with(watched, "switching to the bootloader") != 8)
            return;
        winsize size{};
        size.ws_col = narrow;
        size.ws_row = 50;
        ioctl(master, TIOCSWINSZ, &size);
        kill(sim, SIGWINCH);
        resized_at = bytes.size();
    };
    // Drawn at once: the first frame after the resize prints no line and has
    // every port still in its pause, at the new width (where the locations are
    // cut). The eight ports switch together, and the redraw comes before the
    // first of them moves on, unless the machine holds one back long enough:
    // such a run tells nothing, and is run again.
    const auto redrawn_in_the_pause = [](const std::vector<std::string>& rows) {
        return rows.size() == 8 && std::all_of(rows.begin(), rows.end(), [](const std::string& r) {
                   return r.size() < narrow && r.starts_with("...") && r.ends_with("switching to the bootloader");
               });
    };
    captured run;
    std::vector<std::string> first_rows;
    for (int runs = 0; runs < 3 && (runs == 0 || !redrawn_in_the_pause(first_rows)); ++runs) {
        watched = terminal_screen(true);
        fed = 0;
        resized_at = std::string::npos;
        run = run_sim(args, to::terminal, to::terminal, wide, "xterm", "1", watch);
        if (resized_at != std::string::npos)
            first_rows = first_frame_after(run.terminal, resized_at);
    }
    EXPECT_EQ(run.status, 1);
    ASSERT_NE(resized_at, std::string::npos) << "the eight ports never switched at once";
    EXPECT_TRUE(redrawn_in_the_pause(first_rows))
        << "drawn again only when a dongle moved on: " << testing::PrintToString(first_rows);
    EXPECT_GT(check_frames(run.terminal.substr(0, resized_at), wide, 8, false).with_every_port, 0u);
    const station_frames after = check_frames(run.terminal.substr(resized_at), narrow, 8, false, true);
    EXPECT_GT(after.with_every_port, 0u) << "no frame at the new width showed the eight ports";
    EXPECT_TRUE(after.stages_seen.contains("transfer"));

    terminal_screen terminal(true);
    terminal.feed(run.terminal);
    EXPECT_EQ(terminal.unknown, "");
    EXPECT_EQ(tray_lines(terminal.shown()), tray_lines(without_block_lines(piped_lines(args))))
        << "a line cut by the screen, or the screen left behind";
}

// The station's screen of a shift: each dongle is pulled 0.3 s after its
// bootloader's verdict; once every row says "unplugged", Ctrl-C. Every frame
// has its rows narrower than the terminal, the last one a row per port;
// the last stage each port showed and the tally agree with the report.
TEST(ProgressInATerminal, TheStationShowsPulledDonglesAndAgreesWithTheReport)
{
    const std::filesystem::path report =
        std::filesystem::temp_directory_path() / ("zt461k-pty-report-" + std::to_string(getpid()) + ".jsonl");
    std::filesystem::remove(report);
    const std::vector<std::string> args = linux_tray({"--wait", "--pull-after-ms", "300", "--report", report.string()});
    constexpr int columns = 80;
    terminal_screen watched(true);
    std::size_t fed = 0;
    bool stopped = false;
    const run_watch watch = [&](const std::string& bytes, pid_t sim, int) {
        watched.feed(bytes, fed);
        fed = bytes.size();
        if (!stopped && rows_ending_with(watched, "unplugged") == 8) {
            kill(sim, SIGINT);
            stopped = true;
        }
    };
    const captured run = run_sim(args, to::terminal, to::terminal, columns, "xterm", "1", watch);
    EXPECT_EQ(run.status, 1) << "one dongle failed";
    ASSERT_TRUE(stopped) << "the rows never all said unplugged";

    // Each frame: the rows of the ports, then the tally.
    static const std::regex tally(R"(^([0-9]+) updated, ([0-9]+) failed(, [0-9]+ per hour)?$)");
    static const std::regex port_row(R"(^(usb-0000:00:14\.0-1\.[0-9]) +(.*)$)");
    std::map<std::string, std::string> verdicts; // port -> the last "done" or "failed" it showed
    std::string last_tally;
    std::size_t frames = 0;
    terminal_screen terminal(true);
    std::size_t at = 0;
    for (std::size_t erase = run.terminal.find("\r\x1b["); erase != std::string::npos;
         erase = run.terminal.find("\r\x1b[", erase + 1)) {
        terminal.feed(run.terminal, at, erase);
        at = erase;
        std::smatch m;
        if (!std::regex_match(terminal.rows[terminal.row], m, tally))
            continue;
        ++frames;
        last_tally = m[1].str() + " updated, " + m[2].str() + " failed";
        for (std::size_t r = terminal.row; r-- > 0 && std::regex_match(terminal.rows[r], m, port_row);) {
            EXPECT_LT(terminal.rows[r].size(), static_cast<std::size_t>(columns)) << terminal.rows[r];
            const std::string stage = m[2].str();
            if (stage.starts_with("done: unplug (") || stage.starts_with("failed: "))
                verdicts[m[1].str()] = stage.substr(0, stage.find_first_of(":"));
        }
    }
    EXPECT_GT(frames, 0u);

    std::ifstream in(report);
    static const std::regex record(R"re("location":"([^"]+)".*"exit_status":([0-9]+),)re");
    std::map<std::string, std::string> recorded;
    std::size_t updated = 0;
    std::size_t failed = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, record)) << line;
        const bool success = m[2].str() == "0";
        ++(success ? updated : failed);
        recorded[m[1].str()] = success ? "done" : "failed";
    }
    std::filesystem::remove(report);
    EXPECT_EQ(recorded.size(), 8u);
    EXPECT_EQ(verdicts, recorded) << "the rows' last verdicts and the report's records";
    EXPECT_EQ(last_tally, std::to_string(updated) + " updated, " + std::to_string(failed) + " failed");
    EXPECT_EQ(failed, 1u);
    terminal_screen whole(true);
    whole.feed(run.terminal);
    EXPECT_EQ(whole.unknown, "");
    const std::vector<std::string> shown = whole.shown();
    const std::string summary = std::to_string(updated) + " updated, " + std::to_string(failed) + " failed";
    EXPECT_NE(std::find(shown.begin(), shown.end(), summary), shown.end()) << "the summary counts as the report";
}

} // namespace
