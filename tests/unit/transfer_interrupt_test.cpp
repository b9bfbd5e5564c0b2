// A stop during the transfer is taken between two blocks, never inside one:
// the bootloader is left with whole blocks only.
#include "support/update_run.h"
#include "transfer_interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace zt461k {
namespace {

// Raised by the test at a moment of its choosing, like a signal.
class test_interrupt final : public transfer_interrupt {
public:
    // A stop counts only once hold() has been called, so raised alone changes nothing before that.
    // The call also leaves held set, which the test without a stop reads afterwards.
    void hold() override { held = true; }
    bool requested() const override { return held && raised; }
    std::atomic<bool> held{false};
    std::atomic<bool> raised{false};
};

// Passes everything to the emulated port and shows the test every report the
// tool writes, as it is written.
class watched_port final : public hid_port {
public:
    // The handles keep a reference to on_write_, not a copy, so the port has to outlive every
    // handle it opened.
    watched_port(hid_port& inner, std::function<void(std::span<const std::uint8_t>)> on_write)
        : inner_(inner), on_write_(std::move(on_write))
    {
    }
    std::vector<hid_interface_info> enumerate(std::uint16_t vid, std::uint16_t pid) override
    {
        return inner_.enumerate(vid, pid);
    }
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        return std::make_unique<watched_handle>(inner_.open(info), on_write_);
    }

private:
    struct watched_handle final : hid_handle {
        watched_handle(std::unique_ptr<hid_handle> h, std::function<void(std::span<const std::uint8_t>)>& f)
            : inner(std::move(h)), on_write(f)
        {
        }
        std::vector<std::uint8_t> output_reports() override { return inner->output_reports(); }
        void set_input_callback(input_callback callback) override { inner->set_input_callback(std::move(callback)); }
        void write(std::span<const std::uint8_t> report) override
        {
            // The inner write comes first, so the dongle already has the report when the test sees
            // it, and a write that throws is not shown or counted.
            inner->write(report);
            on_write(report);
        }
        bool disconnected() const override { return inner->disconnected(); }
        std::unique_ptr<hid_handle> inner;
        std::function<void(std::span<const std::uint8_t>)>& on_write;
    };
    hid_port& inner_;
    std::function<void(std::span<const std::uint8_t>)> on_write_;
};

TEST(TransferInterrupt, AStopInsideABlockEndsTheRunAfterThatBlock)
{
    const auto image = emu::make_demo_image();
    emu::dongle_model dongle(emu::scenario("success", image));
    emulated_hid_port emulated(dongle);
    test_interrupt interrupt;
    int data_packets = 0;
    // The stop comes while the third packet of the second block goes out.
    watched_port port(emulated, [&](std::span<const std::uint8_t> report) {
        // Only data packets reach the increment, because && stops at any other command. A block is
        // five packets here, so the eighth is 5 + 3, the third of the second block.
        if (report[3] == (APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ) && ++data_packets == 8)
            interrupt.raised = true;
    });
    const auto path = testing::write_image_file(image);
    // args holds views into this string, so it must live until run_tool returns.
    const std::string path_text = path.string();
    const std::vector<std::string_view> args = {"-f", path_text};
    transcript_writer out;
    transcript_writer err;
    testing::test_sleeper sleep(20000, &emulated);
    tool_context context{port, out, err, sleep};
    context.interrupt = &interrupt;

    const int status = run_tool("zt461k-ota", args, context);
    std::filesystem::remove(path);

    EXPECT_EQ(status, 1);
    ASSERT_FALSE(out.lines().empty());
    EXPECT_EQ(out.lines().back(), "OTA interrupted: the update is incomplete, run the tool again");
    // Two blocks of five. Stopping at once would leave 8, and taking the stop one block late would
    // give 15.
    EXPECT_EQ(data_packets, 10) << "the block being sent is finished, and no other is begun";
    EXPECT_EQ(dongle.outcome().blocks_served, 2u);
    EXPECT_FALSE(dongle.outcome().final_status);
}

TEST(TransferInterrupt, WithoutAStopTheTransferRunsToItsEnd)
{
    test_interrupt interrupt;
    const auto run = run_update_against("success", testing::run_options().with_interrupt(interrupt));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(interrupt.held) << "the transfer never held stops";
    EXPECT_EQ(run.out.back(), "OTA Success!");
}

#ifndef _WIN32
// The real signals, each in a child process of its own.
constexpr int held_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The clock of the moment, moved by the test alone.
std::atomic<std::int64_t> test_now_ms{100000};
// Time stands still between the test's own steps, so a signal can be placed exactly at the end of
// a moment or just before it. A death test runs its statement in a child process, so what it adds
// is not seen by the other cases.
std::int64_t test_clock()
{
    return test_now_ms.load();
}

TEST(SignalInterruptDeathTest, BeforeTheTransferASignalEndsTheProcessAtOnce)
{
    for (const int sig : held_signals) {
        SCOPED_TRACE(strsignal(sig));
        // The raise must not return. _Exit(0) is reached only if the signal failed to kill the
        // process, and an ordinary exit does not match KilledBySignal.
        EXPECT_EXIT(
            {
                signal_interrupt interrupt;
                std::raise(sig);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(sig), "");
    }
}

TEST(SignalInterruptDeathTest, DuringTheTransferTheFirstSignalIsHeldAndTheSecondEndsTheProcess)
{
    for (std::size_t i = 0; i < std::size(held_signals); ++i) {
        const int first = held_signals[i];
        // The next signal in the list, wrapping at the end: SIGINT then SIGTERM, SIGTERM then
        // SIGHUP, SIGHUP then SIGINT. As the two differ, KilledBySignal(second) also shows that
        // the first was not the one that killed.
        const int second = held_signals[(i + 1) % std::size(held_signals)];
        SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
        // Code 3 says that the first signal was not held. The clock goes on by a full moment, or
        // the second signal would be counted with the first.
        EXPECT_EXIT(
            {
                signal_interrupt interrupt(test_clock);
                interrupt.hold();
                std::raise(first);
                if (!interrupt.requested())
                    std::_Exit(3);
                test_now_ms += signal_interrupt::moment_ms;
                std::raise(SIGPIPE); // ignored, not a stop
                std::raise(second);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(second), "");
    }
}

TEST(SignalInterruptDeathTest, AfterHoldSecondTwoSignalsAreCountedAndTheThirdEndsTheProcess)
{
    // One stop more is absorbed than after hold(). Codes 3 and 4 tell which count was wrong, and
    // the clock moves a full moment before each further signal.
    EXPECT_EXIT(
        {
            signal_interrupt interrupt(test_clock);
            interrupt.hold_second();
            std::raise(SIGINT);
            if (!interrupt.requested() || interrupt.requests() != 1)
                std::_Exit(3);
            test_now_ms += signal_interrupt::moment_ms;
            std::raise(SIGTERM);
            if (interrupt.requests() != 2)
                std::_Exit(4);
            test_now_ms += signal_interrupt::moment_ms;
            std::raise(SIGINT);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

// coreutils' timeout signals the process and then its group; a terminal or a
// service manager may do the same.
TEST(SignalInterruptDeathTest, SignalsWithinAMomentAreOneStopAndOneAfterItIsTheNext)
{
    for (std::size_t i = 0; i < std::size(held_signals); ++i) {
        const int first = held_signals[i];
        const int second = held_signals[(i + 1) % std::size(held_signals)];
        SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
        // With the first signal at time 0, the second at 0 and the one at moment_ms - 1 add
        // nothing to the count. The one at exactly moment_ms is a new stop, so the end of the
        // moment is already outside it.
        EXPECT_EXIT(
            {
                signal_interrupt interrupt(test_clock);
                interrupt.hold();
                std::raise(first);
                std::raise(second);
                if (interrupt.requests() != 1)
                    std::_Exit(3);
                test_now_ms += signal_interrupt::moment_ms - 1; // still the moment of the first
                std::raise(first);
                if (interrupt.requests() != 1)
                    std::_Exit(4);
                test_now_ms += 1;
                std::raise(first); // a second stop, which ends the process
                std::_Exit(0);
            },
            ::testing::KilledBySignal(first), "");
    }
}

TEST(SignalInterruptDeathTest, AfterHoldSecondTheMomentIsCountedFromTheLastStop)
{
    // With the first SIGTERM at 0 and a moment of m, the count is 1 at 0, its repeat ignored; 2 at
    // m, the SIGTERM after it ignored; still 2 at 2m - 1, only m - 1 after the second stop. At 2m
    // the SIGHUP is the third stop, which ends the process.
    EXPECT_EXIT(
        {
            signal_interrupt interrupt(test_clock);
            interrupt.hold_second();
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            test_now_ms += signal_interrupt::moment_ms;
            std::raise(SIGINT);
            std::raise(SIGTERM);
            if (interrupt.requests() != 2)
                std::_Exit(3);
            // Within the moment of the second stop, however long after the first.
            test_now_ms += signal_interrupt::moment_ms - 1;
            std::raise(SIGHUP);
            if (interrupt.requests() != 2)
                std::_Exit(4);
            test_now_ms += 1;
            std::raise(SIGHUP);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGHUP), "");
}

// The system's clock: two signals raised one after the other are well within
// a moment of each other, on a machine however busy.
TEST(SignalInterruptDeathTest, TwoSignalsInARowAreOneStopOnTheSystemsClock)
{
    // Here the exit code carries the result, as neither signal may kill the process: 0 for one
    // stop, 3 for any other count.
    EXPECT_EXIT(
        {
            signal_interrupt interrupt;
            interrupt.hold();
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::_Exit(interrupt.requests() == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SignalInterruptDeathTest, ASignalIgnoredFromTheStartStaysIgnored)
{
    for (const int sig : held_signals) {
        SCOPED_TRACE(strsignal(sig));
        // The inner block ends the interrupt before the last raise. Its destructor must leave the
        // signal ignored, as it was found: with the default action put back, that raise would kill
        // the process.
        EXPECT_EXIT(
            {
                std::signal(sig, SIG_IGN); // as nohup or a service manager leaves it
                {
                    signal_interrupt interrupt;
                    interrupt.hold();
                    std::raise(sig);
                    if (interrupt.requested())
                        std::_Exit(3);
                }
                std::raise(sig);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(SignalInterruptDeathTest, TheSignalsAreTheirOwnAgainOnceTheTransferIsOver)
{
    for (const int sig : held_signals) {
        SCOPED_TRACE(strsignal(sig));
        // The signal was at its default action before, so after the destructor it must kill again.
        // Reaching _Exit(0) would mean that it was still held or ignored.
        EXPECT_EXIT(
            {
                {
                    signal_interrupt interrupt;
                    interrupt.hold();
                }
                std::raise(sig);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(sig), "");
    }
}
#endif

} // namespace
} // namespace zt461k
