// The console writer between the update and a console that stops reading:
// the update goes on, and the lines come out whole and in order once the
// console reads again.
#include "console_writer.h"
#include "support/update_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt461k {
namespace {

using namespace std::chrono_literals;

// A console that takes no line while it is closed: the first line waits in
// it, as a write to a stopped terminal or a full pipe does. Lines of both
// streams and the status land in one record, in the order they arrived.
class stopped_console {
public:
    class stream final : public line_writer {
    public:
        stream(stopped_console& console, std::string tag) : console_(console), tag_(std::move(tag)) {}
        void line(std::string_view text) override { console_.take(tag_ + std::string(text)); }
        std::string write_error() const override { return console_.error_; }

    private:
        stopped_console& console_;
        const std::string tag_;
    };

    class status final : public status_display {
    public:
        explicit status(stopped_console& console) : console_(console) {}
        void show_status(std::string_view text) override { console_.take("status " + std::string(text)); }
        int columns() const override { return 80; }

    private:
        stopped_console& console_;
    };

    stream out{*this, ""};
    stream err{*this, "err "};
    status bar{*this};

    void open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until a line is held up in the console.
    void wait_until_blocked()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return blocked_; });
    }
    std::vector<std::string> taken() const
    {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    // From the start every line is lost with `error`.
    void fails_with(std::string error) { error_ = std::move(error); }

private:
    void take(std::string entry)
    {
        std::unique_lock lock(mutex_);
        if (!open_) {
            blocked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
        taken_.push_back(std::move(entry));
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool blocked_ = false;
    std::vector<std::string> taken_;
    std::string error_;
};

TEST(ConsoleWriter, AnUpdateCompletesWhileTheConsoleTakesNoLineAndItsLinesFollowInOrder)
{
    const auto image = emu::make_demo_image(16 * 1024);
    const auto path = testing::write_image_file(image);
    const std::string path_text = path.string();
    const std::vector<std::string_view> args = {"-f", path_text};

    // The same update with a console that always reads: the lines to expect.
    std::vector<std::string> expected;
    {
        emu::dongle_model dongle(emu::scenario("success", image));
        emulated_hid_port port(dongle);
        testing::test_sleeper sleep(20000, &port);
        transcript_writer out;
        transcript_writer err;
        ASSERT_EQ(run_tool("zt461k-ota", args, tool_context{port, out, err, sleep}), 0);
        expected = out.lines();
    }
    ASSERT_GT(expected.size(), 64u);

    stopped_console console;
    emu::dongle_model dongle(emu::scenario("success", image));
    int status = -1;
    {
        emulated_hid_port port(dongle);
        testing::test_sleeper sleep(20000, &port);
        console_writer writer(console.out, console.err);
        std::thread run([&] {
            status = run_tool("zt461k-ota", args, tool_context{port, writer.out(), writer.err(), sleep});
        });

        // The dongle is updated to its end while the first line is still
        // held up in the console.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!dongle.outcome().final_status && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        const emu::dongle_outcome outcome = dongle.outcome();
        EXPECT_EQ(outcome.final_status, 1); // success
        EXPECT_TRUE(outcome.image_intact);
        EXPECT_TRUE(console.taken().empty());

        console.open();
        run.join();
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(console.taken(), expected);
    std::filesystem::remove(path);
}

TEST(ConsoleWriter, TheLinesOfBothStreamsAndTheLatestStatusComeOutInTheOrderGiven)
{
    stopped_console console;
    {
        console_writer writer(console.out, console.err, &console.bar);
        writer.out().line("first");
        console.wait_until_blocked();
        writer.status()->show_status("A");
        writer.out().line("one");
        writer.err().line("two");
        writer.status()->show_status("B");
        writer.out().line("three");
        writer.err().line("last");
        console.open();
    }
    // A status that was replaced before the console took it is never drawn;
    // the one after it follows the lines given before it.
    const std::vector<std::string> expected = {"first", "one", "err two", "three", "err last", "status B"};
    EXPECT_EQ(console.taken(), expected);

    // A clear keeps the frame before it: how the run ended is drawn once.
    stopped_console ending;
    {
        console_writer writer(ending.out, ending.err, &ending.bar);
        writer.out().line("first");
        ending.wait_until_blocked();
        writer.status()->show_status("A");
        writer.status()->show_status("done");
        writer.status()->show_status("");
        writer.out().line("summary");
        ending.open();
    }
    const std::vector<std::string> ended = {"first", "summary", "status done", "status "};
    EXPECT_EQ(ending.taken(), ended);
}

TEST(ConsoleWriter, TheLinesOfSeveralThreadsComeOutWholeAndEachThreadsInItsOrder)
{
    stopped_console console;
    constexpr int threads = 4;
    constexpr int lines = 500;
    {
        console_writer writer(console.out, console.err);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&, t] {
                for (int n = 0; n < lines; ++n)
                    writer.out().line("thread " + std::to_string(t) + " line " + std::to_string(n));
            });
        }
        console.open();
        for (auto& w : writers)
            w.join();
    }
    const auto taken = console.taken();
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(threads * lines));
    std::vector<int> next(threads, 0);
    for (const std::string& l : taken) {
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(l.c_str(), "thread %d line %d", &t, &n), 2) << l;
        ASSERT_TRUE(t >= 0 && t < threads) << l;
        EXPECT_EQ(n, next[static_cast<std::size_t>(t)]++) << l;
    }
}

TEST(ConsoleWriter, AWriteErrorIsAskedForOnlyOnceTheLinesGivenBeforeWereWritten)
{
    stopped_console console;
    console.fails_with("No space left on device");
    console.open();
    console_writer writer(console.out, console.err);
    for (int n = 0; n < 100; ++n)
        writer.out().line("line " + std::to_string(n));
    EXPECT_EQ(writer.out().write_error(), "No space left on device");
    EXPECT_EQ(console.taken().size(), 100u);
}

TEST(ConsoleWriter, PastItsLimitItCountsTheLinesLeftOutAndSaysSoWhereTheyWere)
{
    stopped_console console;
    const std::string big(1u << 20, 'x');
    const std::size_t fit = console_writer::held_limit / (big.size() + console_writer::line_overhead);
    {
        console_writer writer(console.out, console.err);
        writer.out().line("first");
        console.wait_until_blocked();
        for (std::size_t n = 0; n < fit + 3; ++n)
            writer.out().line(big);
        writer.out().line("short"); // it would fit, but comes after lines left out
        console.open();
        writer.drain();
        writer.out().line("after");
    }
    const auto taken = console.taken();
    ASSERT_EQ(taken.size(), 1 + fit + 2);
    EXPECT_EQ(taken.front(), "first");
    EXPECT_EQ(taken[fit], big);
    EXPECT_EQ(taken[fit + 1], "(4 more lines not shown: the console took none for too long)");
    EXPECT_EQ(taken.back(), "after");
}

} // namespace
} // namespace zt461k
