// The delivery thread of the Windows backend, with a message-mode named pipe
// standing in for the HID handle: like a HID interface, each read of it
// returns one whole message, and a peer that goes away fails the pending read.
#include "frame_layer.h"
#include "line_writer.h"
#include "support/stretched_sleeper.h"
#include "windows_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zt461k::overlapped_reader;
using zt461k::unique_handle;

using bytes = std::vector<std::uint8_t>;

// Generous bound on waits, so that a broken reader fails the test instead of
// hanging it; never a measure of speed.
constexpr auto hang_guard = 20s;

class received_reports {
public:
    void add(std::span<const std::uint8_t> report)
    {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(report.begin(), report.end());
        changed_.notify_all();
    }
    bool wait_for_count(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, hang_guard, [&] { return reports_.size() >= count; });
    }
    std::vector<bytes> all() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bytes> reports_;
};

// A connected pipe: the device end that the test writes reports into, and the
// host end, opened for overlapped I/O as the backend opens a HID interface.
class pipe_device : public testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        const std::wstring name = L"\\\\.\\pipe\\zt461k-reader-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++serial);
        device_ = unique_handle(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096,
                                                 0, nullptr));
        ASSERT_TRUE(device_) << GetLastError();
        host_ = unique_handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED, nullptr));
        ASSERT_TRUE(host_) << GetLastError();
        DWORD mode = PIPE_READMODE_MESSAGE;
        ASSERT_NE(SetNamedPipeHandleState(host_.get(), &mode, nullptr, nullptr), 0) << GetLastError();
        if (ConnectNamedPipe(device_.get(), nullptr) == 0) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
        }
    }

    void send(const bytes& report)
    {
        DWORD written = 0;
        ASSERT_NE(WriteFile(device_.get(), report.data(), static_cast<DWORD>(report.size()), &written, nullptr), 0);
        ASSERT_EQ(written, report.size());
    }

    overlapped_reader start_reader()
    {
        return overlapped_reader(host_.get(), 64, [this](std::span<const std::uint8_t> r) { got_.add(r); });
    }

    unique_handle device_;
    unique_handle host_;
    received_reports got_;
};

bytes numbered_report(std::size_t number, std::size_t size = 64)
{
    bytes report(size);
    report[0] = 0x24;
    for (std::size_t i = 1; i < size; ++i)
        report[i] = static_cast<std::uint8_t>(number + i);
    return report;
}

TEST_F(pipe_device, reports_arrive_whole_one_at_a_time_and_in_order)
{
    auto reader = start_reader();
    std::vector<bytes> sent;
    for (std::size_t n = 0; n < 200; ++n)
        sent.push_back(numbered_report(n));
    sent.push_back(numbered_report(200, 9)); // a shorter read keeps its own length
    for (const auto& report : sent)
        send(report);

    ASSERT_TRUE(got_.wait_for_count(sent.size()));
    EXPECT_EQ(got_.all(), sent);
    EXPECT_FALSE(reader.failed());
}

TEST_F(pipe_device, stop_cancels_the_pending_read_and_is_no_failure)
{
    auto reader = start_reader();
    send(numbered_report(1));
    ASSERT_TRUE(got_.wait_for_count(1));

    // The reader is now waiting on a read that nothing will complete.
    reader.stop();
    EXPECT_FALSE(reader.failed());
    reader.stop(); // a second stop, as the destructor makes, is harmless

    send(numbered_report(2));
    EXPECT_EQ(got_.all().size(), 1u) << "a report was delivered after stop";
}

TEST_F(pipe_device, the_peer_going_away_ends_the_loop_with_its_error)
{
    auto reader = start_reader();
    send(numbered_report(1));
    send(numbered_report(2));
    ASSERT_TRUE(got_.wait_for_count(2));
    device_.reset();

    const auto give_up = std::chrono::steady_clock::now() + hang_guard;
    while (!reader.failed() && std::chrono::steady_clock::now() < give_up)
        Sleep(1);
    ASSERT_TRUE(reader.failed());
    EXPECT_EQ(reader.error(), static_cast<unsigned long>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(got_.all(), (std::vector<bytes>{numbered_report(1), numbered_report(2)}));
    reader.stop(); // the thread has already ended; stopping it must not hang
}

TEST_F(pipe_device, a_report_read_ends_the_wait_of_the_main_thread_at_once)
{
    zt461k::rx_state rx;
    zt461k::transcript_writer out;
    overlapped_reader reader(host_.get(), 64,
                             [&](std::span<const std::uint8_t> r) { zt461k::sample_handler(rx, out, r); });
    zt461k::testing::stretched_sleeper sleep;
    std::promise<void> waiting;
    sleep.on_step = [&] {
        if (sleep.ended_by_signal.empty())
            waiting.set_value();
    };
    // The identity frame: command 0x80, PID 0x2f3, VID 0x145f, checksum.
    const bytes identity = {0x24, 0x00, 0x01, 0x80, 0x08, 0xf3, 0x02, 0x5f, 0x14, 0xf1};
    std::thread device([&, started = waiting.get_future()]() mutable {
        started.wait();
        send(identity);
    });
    const zt461k::rx_mark mark = zt461k::arm_wait(rx);
    EXPECT_EQ(zt461k::wait_rsp(rx, mark, 1000, sleep, out), 0);
    device.join();
    EXPECT_EQ(sleep.ended_by_signal, std::vector<bool>{true}) << "the reader's frame ended the first step";
    EXPECT_EQ(rx.latest().frame.le16(4), 0x2f3);
}

} // namespace
