/*
 * Follows reports both ways: build_report and its checksum on the way out, sample_handler filling
 * an rx_state on the way in, and wait_rsp watching that state for an answer. The wait tests share
 * one order: arm_wait takes a mark, a frame may arrive, then wait_rsp returns 0 for a frame
 * validated after the mark, or -1 once its limit has run out. Several of them use scripted
 * sleepers, which can inject a frame at an exact poll and count the polls. In others a second
 * thread plays the device and stores frames into the shared rx_state.
 */
#include "frame_layer.h"
#include "line_writer.h"
#include "sleeper.h"
#include "support/case_name.h"
#include "support/device_reports.h"
#include "support/stretched_sleeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace zt461k {
namespace {

using bytes = std::vector<std::uint8_t>;

// n must not exceed the report's size, since the end iterator is formed without a check.
bytes report_prefix(const ota_report& r, std::size_t n)
{
    return bytes(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n));
}

// A start at or past the end gives true, because the loop then has nothing to compare.
bool zero_from(const ota_report& r, std::size_t from)
{
    for (std::size_t i = from; i < r.size(); ++i)
        if (r[i] != 0)
            return false;
    return true;
}

TEST(BuildReport, IdentityQueryAndEnterUpdateAreExactReports)
{
    // The sixth byte is the sum of those after the report ID: 0x01 + 0x00 + 0x00 + 0x04 = 0x05.
    // With no payload the length byte is 4, the number of bytes between the report ID and the
    // checksum.
    const ota_report m1 = build_report(APP_OTA_CMD_GET_DEVICE_INFO, {});
    EXPECT_EQ(report_prefix(m1, 6), (bytes{0x4F, 0x01, 0x00, 0x00, 0x04, 0x05}));
    EXPECT_TRUE(zero_from(m1, 6));

    const ota_report m2 = build_report(APP_OTA_CMD_ENTER_OTA, {});
    EXPECT_EQ(report_prefix(m2, 6), (bytes{0x4F, 0x01, 0x00, 0x03, 0x04, 0x08}));
    EXPECT_TRUE(zero_from(m2, 6));
}

TEST(BuildReport, DataPacketLayoutsFor52And48Bytes)
{
    // The length byte is the payload plus 4 header bytes, and the checksum sits at index length +
    // 1. For 52 data bytes the payload is 5 + 52 = 57, giving length 61 and index 62; for 48 it is
    // 53, giving 57 and 58.
    struct {
        std::size_t data;
        std::uint8_t length;
        std::size_t checksum_at;
    } cases[] = {{52, 61, 62}, {48, 57, 58}};
    for (const auto& c : cases) {
        bytes payload(5 + c.data);
        // Taken modulo 256 these values are all different at such sizes, so a shifted or swapped
        // payload byte fails the comparison at the end of the loop.
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const ota_report r = build_report(0x82, payload);
        EXPECT_EQ(r[3], 0x82);
        EXPECT_EQ(r[4], c.length);
        unsigned sum = 0;
        // Starts at 1 to leave out the report ID and includes index length, the last byte before
        // the checksum.
        for (std::size_t i = 1; i <= c.length; ++i)
            sum += r[i];
        EXPECT_EQ(r[c.checksum_at], static_cast<std::uint8_t>(sum)) << c.data;
        EXPECT_TRUE(zero_from(r, c.checksum_at + 1)) << c.data;
        EXPECT_EQ(bytes(r.begin() + 5, r.begin() + 5 + static_cast<std::ptrdiff_t>(payload.size())), payload);
    }
}

TEST(CheckSum, SumsTheFirstLengthBytesAndKeepsTheLow8Bits)
{
    // L = 5: bytes 0 to 4 are summed (300), byte 5 would hold the checksum.
    const bytes frame = {100, 100, 90, 5, 5, 0xAA};
    // The sum comes back unreduced; only the cast below cuts it to 300 - 256 = 44, which is 0x2C.
    EXPECT_EQ(get_check_sum(frame), 300);
    EXPECT_EQ(static_cast<std::uint8_t>(get_check_sum(frame)), 0x2C);
}

// A whole 64-byte input report carrying one frame.
bytes input_report(std::uint8_t command, const bytes& payload, bool corrupt = false)
{
    return testing::padded(testing::device_report(command, payload, corrupt));
}

// The effects are separate flags because they do not go together: a report with a bad checksum can
// replace the stored frame or raise the image flag without moving the sequence number.
struct handler_case {
    const char* why;
    bytes report;
    bool validated;
    bool imageflag;
    bool frame_replaced;
    bool checksum_line;
};

class SampleHandler : public ::testing::TestWithParam<handler_case> {};

TEST_P(SampleHandler, UpdatesTheReceiveStateAsTheReportDeserves)
{
    const handler_case& c = GetParam();
    rx_state rx;
    transcript_writer out;
    sample_handler(rx, out, input_report(0x80, {0xf3, 0x02, 0x5f, 0x14})); // a prior frame
    // Taken after the prior frame, so that the comparisons below show what the tested report alone
    // changed.
    const rx_snapshot before = rx.latest();

    sample_handler(rx, out, c.report);

    const rx_snapshot after = rx.latest();
    EXPECT_EQ(after.seq, before.seq + (c.validated ? 1 : 0)) << c.why;
    EXPECT_EQ(rx.imageflag(), c.imageflag) << c.why;
    const bool replaced = after.frame.size != before.frame.size ||
                          !std::equal(after.frame.bytes.begin(), after.frame.bytes.end(), before.frame.bytes.begin());
    EXPECT_EQ(replaced, c.frame_replaced) << c.why;
    const auto lines = out.lines();
    // Together these two checks accept either exactly one checksum line or no output; any other
    // line, or a repeated one, fails.
    EXPECT_EQ(lines == std::vector<std::string>{"rx checksum error"}, c.checksum_line) << c.why;
    EXPECT_EQ(lines.empty(), !c.checksum_line) << c.why;
}

// Changes the length after the checksum was computed, so the old checksum stays in the report.
bytes with_length(bytes r, std::uint8_t length)
{
    r[4] = length;
    return r;
}

// A frame with a 4-byte payload takes 1 + 4 + 4 + 1 = 10 bytes with its report ID, header and
// checksum, so cutting at 10 keeps it whole and cutting at 7 leaves two payload bytes.
bytes truncated(bytes r, std::size_t n)
{
    r.resize(n);
    return r;
}

// The four booleans of a case stand in the order validated, imageflag, frame_replaced,
// checksum_line.
INSTANTIATE_TEST_SUITE_P(
    Reports, SampleHandler,
    ::testing::Values(
        handler_case{"a valid frame is stored and validated", input_report(0x02, {0, 1, 0, 0, 0}), true, false, true,
                     false},
        handler_case{"another report ID is ignored silently",
                     [] {
                         auto r = input_report(0x02, {0, 1, 0, 0, 0});
                         r[0] = 0x25;
                         return r;
                     }(),
                     false, false, false, false},
        handler_case{"a wrong checksum replaces the frame but validates nothing",
                     input_report(0x02, {0, 1, 0, 0, 0}, true), false, false, true, true},
        handler_case{"an accepting image answer raises the flag even with a bad checksum",
                     input_report(0x81, {0}, true), false, true, true, true},
        handler_case{"an accepting image answer too short for its length byte still raises the flag",
                     bytes{0x24, 0x00, 0x01, 0x81, 0x02, 0x00}, false, true, false, true},
        handler_case{"a refusing image answer leaves the flag down", input_report(0x81, {3}), true, false, true, false},
        handler_case{"length byte 0 is malformed", with_length(input_report(0x02, {0, 1, 0, 0, 0}), 0), false, false,
                     false, true},
        handler_case{"length byte 2 ends the frame before its own length", with_length(input_report(0x80, {}), 2),
                     false, false, false, true},
        handler_case{"length byte 255 reaches past the report", with_length(input_report(0x80, {}), 255), false, false,
                     false, true},
        handler_case{"a report cut inside its frame", truncated(input_report(0x80, {1, 2, 3, 4}), 7), false, false,
                     false, true},
        handler_case{"a report with no length byte", truncated(input_report(0x80, {}), 3), false, false, false, true},
        handler_case{"an empty report is ignored", bytes{}, false, false, false, false},
        handler_case{"a report exactly as long as its frame", truncated(input_report(0x80, {1, 2, 3, 4}), 10), true,
                     false, true, false}),
    testing::named_by_why());

// Returns at once, so a wait of 1000 polls costs no real time, and runs the hook on the waiting
// thread.
class counting_sleeper : public sleeper {
public:
    void sleep_for(std::chrono::microseconds d) override
    {
        // Counted before the hook runs, so the hook gets 1 for the first sleep.
        ++sleeps;
        if (on_sleep)
            on_sleep(sleeps);
        (void)d;
    }
    int sleeps = 0;
    std::function<void(int)> on_sleep;
};

// Notes the number of polls made when each line is written.
class poll_stamped_writer final : public line_writer {
public:
    explicit poll_stamped_writer(const counting_sleeper& s) : sleep_(s) {}
    void line(std::string_view text) override { stamps.emplace_back(sleep_.sleeps, std::string(text)); }
    std::vector<std::pair<int, std::string>> stamps;

private:
    // Read afresh for every line, so the sleeper has to outlive this writer.
    const counting_sleeper& sleep_;
};

TEST(WaitRsp, WithNoTrafficPollsThenFailsWithAWaitLineEveryHundredPolls)
{
    rx_state rx;
    counting_sleeper sleep;
    poll_stamped_writer out(sleep);
    EXPECT_EQ(wait_rsp(rx, arm_wait(rx), 1000, sleep, out), -1);
    // A limit of 1000 allows one more poll than its number before the wait gives up. The lines
    // come at polls 100, 200 and so on to 1000, ten in all.
    EXPECT_EQ(sleep.sleeps, 1001);
    std::vector<std::pair<int, std::string>> expected;
    for (int poll = 100; poll <= 1000; poll += 100)
        expected.emplace_back(poll, "wait rsp");
    EXPECT_EQ(out.stamps, expected);
}

TEST(WaitRsp, AFrameValidatedDuringTheLastSleepStillCounts)
{
    rx_state rx;
    transcript_writer out;
    counting_sleeper sleep;
    const rx_mark mark = arm_wait(rx);
    sleep.on_sleep = [&](int n) {
        // Sleep 1001 is the last one under a limit of 1000, so the wait has to look at the state
        // once more after it.
        if (n == 1001)
            sample_handler(rx, out, input_report(0x80, {1, 0, 2, 0}));
    };
    EXPECT_EQ(wait_rsp(rx, mark, 1000, sleep, out), 0);
}

TEST(WaitRsp, AChecksumFailureDoesNotEndTheWait)
{
    rx_state rx;
    transcript_writer out;
    counting_sleeper sleep;
    const rx_mark mark = arm_wait(rx);
    sleep.on_sleep = [&](int n) {
        // The corrupt frame is stored but the sequence number does not move, so the wait runs on
        // to its limit.
        if (n == 5)
            sample_handler(rx, out, input_report(0x80, {1, 0, 2, 0}, true));
    };
    EXPECT_EQ(wait_rsp(rx, mark, 20, sleep, out), -1);
}

TEST(WaitRsp, AFrameFromAnotherThreadEndsIt)
{
    rx_state rx;
    transcript_writer out;
    counting_sleeper sleep;
    const rx_mark mark = arm_wait(rx);
    // The frame comes from the device's thread while the wait sleeps its
    // third poll, and has been handed over when that poll ends.
    std::promise<void> third_poll;
    std::thread device([&, polled = third_poll.get_future()]() mutable {
        polled.wait();
        sample_handler(rx, out, input_report(0x80, {0xf3, 0x02, 0x5f, 0x14}));
    });
    sleep.on_sleep = [&](int n) {
        if (n == 3) {
            // Joining inside the hook guarantees that the frame is stored before the third sleep
            // returns; the exact count of 3 below depends on it.
            third_poll.set_value();
            device.join();
        }
    };
    EXPECT_EQ(wait_rsp(rx, mark, 5000, sleep, out), 0);
    // Normally the hook has joined already, and joining the same thread twice would throw.
    if (device.joinable())
        device.join();
    EXPECT_EQ(sleep.sleeps, 3);
    // The stored frame leaves out the report ID, so its payload starts at index 4; 0xf3 and 0x02,
    // low byte first, read as 0x2f3.
    EXPECT_EQ(rx.latest().frame.le16(4), 0x2f3);
}

TEST(WaitRsp, AnAnswerThatArrivesBeforeTheWaitStartsIsNotLost)
{
    rx_state rx;
    transcript_writer out;
    counting_sleeper sleep;
    const rx_mark mark = arm_wait(rx);                         // armed, then the request is written ...
    sample_handler(rx, out, input_report(0x80, {1, 0, 2, 0})); // ... and answered at once
    EXPECT_EQ(wait_rsp(rx, mark, 1000, sleep, out), 0);
    // The wait compares the state with the mark before its first sleep, so an answer already there
    // costs no poll.
    EXPECT_EQ(sleep.sleeps, 0);
}

// A device read by the thread that waits: the frames it holds are handed on
// only when that thread fetches.
class held_frames final : public wake_source {
public:
    held_frames(rx_state& rx, line_writer& out) : rx_(rx), out_(out) {}
    // Ignores the time allowed and hands over one frame per call, oldest first.
    fetched fetch(std::chrono::microseconds) override
    {
        if (held.empty())
            return fetched::nothing;
        sample_handler(rx_, out_, held.front());
        held.erase(held.begin());
        return fetched::input;
    }
    std::vector<bytes> held;

private:
    rx_state& rx_;
    line_writer& out_;
};

TEST(WaitRsp, AFrameHeldBeforeTheWaitIsArmedIsNoAnswer)
{
    // A late answer to an earlier request, still unread when the next one is
    // armed, counts before the mark, as if a reader thread had stored it.
    rx_state rx;
    transcript_writer out;
    real_sleeper sleep;
    const auto device = std::make_shared<held_frames>(rx, out);
    rx.fetch_from(device);
    device->held.push_back(input_report(0x80, {1, 0, 2, 0}));
    // arm_wait has to fetch what the device holds before it takes the mark; otherwise the frame
    // pushed above would be read during the wait and end it.
    const rx_mark mark = arm_wait(rx);
    EXPECT_EQ(wait_rsp(rx, mark, 20, sleep, out), -1) << "the held frame ended the wait";

    const rx_mark next = arm_wait(rx);
    device->held.push_back(input_report(0x80, {0xf3, 0x02, 0x5f, 0x14})); // the answer, after the request
    EXPECT_EQ(wait_rsp(rx, next, 20, sleep, out), 0) << "a frame that comes after the mark is the answer";
    EXPECT_EQ(rx.latest().frame.le16(4), 0x2f3);
}

TEST(WaitRsp, AFrameStoredDuringAPollEndsThePollAndTheWait)
{
    rx_state rx;
    transcript_writer out;
    testing::stretched_sleeper sleep;
    const rx_mark mark = arm_wait(rx);
    std::promise<void> polling;
    std::thread device([&, started = polling.get_future()]() mutable {
        started.wait();
        sample_handler(rx, out, input_report(0x80, {0xf3, 0x02, 0x5f, 0x14}));
    });
    sleep.on_step = [&] {
        // Releases the device only while no poll has ended yet, since set_value on a promise
        // throws the second time.
        if (sleep.ended_by_signal.empty())
            polling.set_value();
    };
    EXPECT_EQ(wait_rsp(rx, mark, 1000, sleep, out), 0);
    device.join();
    EXPECT_EQ(sleep.ended_by_signal, std::vector<bool>{true}) << "one poll, ended by the frame";
    EXPECT_TRUE(out.lines().empty()) << "a poll that the frame ended is not a poll without an answer";
    EXPECT_EQ(rx.latest().frame.le16(4), 0x2f3);
}

// Takes a wait's steps in one sleep each call, as the real sleepers do, and
// notes how many each call asked for; `frame_at` stores a frame during the
// call that covers that step.
class step_taking_sleeper final : public sleeper {
public:
    explicit step_taking_sleeper(rx_state& rx) : rx_(rx) {}
    void sleep_for(std::chrono::microseconds) override { ADD_FAILURE() << "a wait's steps go in one sleep"; }
    // Returns the whole steps that passed: the full count if no frame came, fewer if one cut the
    // sleep short.
    int sleep_steps_until_raised(std::chrono::microseconds step, int steps, const wake_signal& signal,
                                 std::uint64_t seen) override
    {
        EXPECT_EQ(step, std::chrono::milliseconds(1));
        asked.push_back(steps);
        // With frame_at 150 and 100 steps taken, a call for 100 covers steps 101 to 200. Then 150
        // - 100 - 1 = 49 steps pass before the frame's own, so taken becomes 149. A frame_at of 0
        // never matches, because taken is not negative.
        if (frame_at > taken && frame_at <= taken + steps) {
            sample_handler(rx_, out, input_report(0x80, {1, 0, 2, 0}));
            // Storing a valid frame must move the count past the value the waiter passed in, or a
            // sleeper watching the signal would sleep on.
            EXPECT_GT(signal.count(), seen);
            const int passed = frame_at - taken - 1;
            taken += passed;
            return passed;
        }
        taken += steps;
        return steps;
    }
    std::vector<int> asked;
    int taken = 0;
    int frame_at = 0; // the step during which the frame comes; 0: none
    transcript_writer out;

private:
    rx_state& rx_;
};

TEST(WaitRsp, StepsTakenAtOnceShowTheSameLinesAtTheSameSteps)
{
    rx_state rx;
    step_taking_sleeper sleep(rx);
    std::vector<std::string> lines;
    class collecting final : public line_writer {
    public:
        collecting(const step_taking_sleeper& s, std::vector<std::string>& l) : sleep_(s), lines_(l) {}
        void line(std::string_view text) override
        {
            // The step count goes in front of the text, so one comparison checks both what was
            // written and when.
            lines_.push_back(std::to_string(sleep_.taken) + " " + std::string(text));
        }

    private:
        const step_taking_sleeper& sleep_;
        std::vector<std::string>& lines_;
    } out(sleep, lines);

    EXPECT_EQ(wait_rsp(rx, arm_wait(rx), 1000, sleep, out), -1);
    EXPECT_EQ(sleep.asked, (std::vector<int>{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 1}))
        << "one sleep up to each line, and the last step past the limit";
    std::vector<std::string> expected;
    for (int step = 100; step <= 1000; step += 100)
        expected.push_back(std::to_string(step) + " wait rsp");
    EXPECT_EQ(lines, expected);

    // The same rx_state serves again under a new mark. taken goes back to 0 because the line
    // prefixes and frame_at count from the start of a wait.
    lines.clear();
    sleep.asked.clear();
    sleep.taken = 0;
    EXPECT_EQ(wait_rsp(rx, arm_wait(rx), 250, sleep, out), -1);
    // 100 + 100 + 51 = 251, again one step more than the limit.
    EXPECT_EQ(sleep.asked, (std::vector<int>{100, 100, 51})) << "the limit falls between two lines";
    EXPECT_EQ(lines, (std::vector<std::string>{"100 wait rsp", "200 wait rsp"}));

    lines.clear();
    sleep.asked.clear();
    sleep.taken = 0;
    sleep.frame_at = 150;
    EXPECT_EQ(wait_rsp(rx, arm_wait(rx), 1000, sleep, out), 0);
    // The second sleep ends at step 150, before the line due at 200, so only the first line is
    // written.
    EXPECT_EQ(sleep.asked, (std::vector<int>{100, 100})) << "the frame ends the sleep it comes in";
    EXPECT_EQ(lines, (std::vector<std::string>{"100 wait rsp"}));
}

TEST(RxState, AReaderNeverSeesHalfOfTwoFrames)
{
    rx_state rx;
    transcript_writer out;
    std::atomic<bool> stop{false};
    // Fills the 40 payload bytes of a frame with one value that changes from frame to frame, so a
    // reader that mixed two frames would see unequal bytes.
    std::thread writer([&] {
        for (std::uint8_t i = 0; !stop; ++i)
            sample_handler(rx, out, input_report(0x02, bytes(40, i)));
    });
    for (int n = 0; n < 20000; ++n) {
        const ota_frame f = rx.latest().frame;
        // Nothing to compare until the writer has stored its first frame.
        if (f.size == 0)
            continue;
        // Indices 4 to 43 are the 40 payload bytes, behind four header bytes.
        for (std::size_t k = 4; k < 44; ++k)
            ASSERT_EQ(f.at(k), f.at(4));
    }
    // Has to come before the join, or the writer would loop on and the join would not return.
    stop = true;
    writer.join();
}

} // namespace
} // namespace zt461k
