// A session ends while its device's delivery thread is still delivering: the
// device must be closed before the records its callback writes have ended.
// A write into an ended receive state fails at once (under AddressSanitizer
// with a report of the write).
#include "discovery.h"
#include "ota_session.h"
#include "support/device_reports.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zt461k {
namespace {

class sleepless : public sleeper {
    void sleep_for(std::chrono::microseconds) override {}
};

// One update interface whose delivery thread sends reports without pause from
// the moment a callback is set until the handle is closed. Closing waits for
// one delivery that began after the close did, as a real backend's thread may
// still be inside the callback then.
class streaming_port final : public hid_port {
public:
    std::vector<hid_interface_info> enumerate(std::uint16_t vid, std::uint16_t pid) override
    {
        return {{"stream", vid, pid, 0}};
    }
    std::unique_ptr<hid_handle> open(const hid_interface_info&) override { return std::make_unique<handle>(); }

private:
    class handle final : public hid_handle {
    public:
        ~handle() override
        {
            if (!thread_.joinable())
                return;
            std::unique_lock lock(mutex_);
            closing_ = true;
            delivered_while_closing_.wait(lock, [this] { return late_deliveries_ > 0; });
            lock.unlock();
            thread_.join();
        }
        std::vector<std::uint8_t> output_reports() override { return {0x01, 0x4F}; }
        void set_input_callback(input_callback cb) override
        {
            thread_ = std::thread([this, cb = std::move(cb)] {
                const auto report = testing::device_report(0x80, {0xf3, 0x02, 0x5f, 0x14});
                for (;;) {
                    const bool closing = [this] {
                        std::lock_guard lock(mutex_);
                        return closing_;
                    }();
                    cb(report);
                    if (closing) {
                        std::lock_guard lock(mutex_);
                        ++late_deliveries_;
                        delivered_while_closing_.notify_all();
                        return;
                    }
                }
            });
        }
        void write(std::span<const std::uint8_t>) override {}
        bool disconnected() const override { return false; }

    private:
        std::mutex mutex_;
        std::condition_variable delivered_while_closing_;
        bool closing_ = false;
        int late_deliveries_ = 0;
        std::thread thread_;
    };
};

TEST(SessionLifetime, TheDeviceIsClosedBeforeTheReceiveStateItFeedsEnds)
{
    streaming_port port;
    transcript_writer out;
    sleepless sleep;
    for (int run = 0; run < 20; ++run) {
        auto session = std::make_unique<ota_session>(port, out, sleep);
        ASSERT_EQ(open_usb_device(*session, 0x2f3, 0x145f), 0);
        while (session->rx.validated_count() == 0)
            std::this_thread::yield();
        session.reset(); // the delivery thread is still sending here
    }
    EXPECT_EQ(out.lines().size(), 20u); // one "63" a run, and no checksum error
}

} // namespace
} // namespace zt461k
