#include "discovery.h"
#include "ota_session.h"
#include "support/fake_hid_port.h"

#include <gtest/gtest.h>

namespace zt461k {
namespace {

using testing::fake_hid_port;
using strings = std::vector<std::string>;

class sleepless : public sleeper {
    void sleep_for(std::chrono::microseconds) override {}
};

struct Discovery : ::testing::Test {
    fake_hid_port port;
    transcript_writer out;
    sleepless sleep;
    ota_session session{port, out, sleep};

    void add(std::vector<std::uint8_t> reports, std::vector<std::uint8_t> second = {})
    {
        port.interfaces.push_back({0x145f, 0x2f3, reports, second.empty() ? reports : second});
    }
};

TEST_F(Discovery, NothingAttachedOpensNothing)
{
    port.interfaces.push_back({0x1234, 0x2f3, {1, 0x4F}, {1, 0x4F}}); // other vendor
    EXPECT_EQ(open_usb_device(session, 0x2f3, 0x145f), -1);
    EXPECT_EQ(out.lines(), strings{"Device no found"});
    EXPECT_TRUE(port.opened.empty());
    EXPECT_FALSE(session.dev.is_open());
}

TEST_F(Discovery, ADecoyWithOneOutputReportIsClosedAndTheNextSelected)
{
    add({0x01});
    add({0x01, 0x4F});
    EXPECT_EQ(open_usb_device(session, 0x2f3, 0x145f), 0);
    EXPECT_EQ(out.lines(), strings{"63"});
    EXPECT_EQ(port.opened, (strings{"0", "1"}));
    EXPECT_EQ(port.closed, strings{"0"});
    EXPECT_EQ(session.dev.report, (std::vector<std::uint8_t>{0x01, 0x4F}));
}

TEST_F(Discovery, OfTwoUpdateInterfacesTheFirstIsSelectedAndTheSecondNeverOpened)
{
    add({0x01, 0x4F});
    add({0x02, 0x4F});
    EXPECT_EQ(open_usb_device(session, 0x2f3, 0x145f), 0);
    EXPECT_EQ(port.opened, strings{"0"});
    EXPECT_TRUE(port.closed.empty());
}

TEST_F(Discovery, NoInterfaceWithExactlyTwoOutputReports)
{
    add({});
    add({0x01, 0x02, 0x4F});
    EXPECT_EQ(open_usb_device(session, 0x2f3, 0x145f), -1);
    EXPECT_EQ(out.lines(), strings{"Cannot find correct device"});
    EXPECT_EQ(port.closed, (strings{"0", "1"}));
    EXPECT_FALSE(session.dev.is_open());
}

TEST_F(Discovery, NoOutputReportsOnTheSecondListingLeavesTheInterfaceOpen)
{
    add({0x01, 0x4F}, {0xFF});
    port.interfaces[0].second_listing.clear();
    EXPECT_EQ(open_usb_device(session, 0x2f3, 0x145f), -1);
    EXPECT_EQ(out.lines(),
              (strings{"63", "Cannot find out report on device", "Please unplug the device and plug again"}));
    EXPECT_TRUE(session.dev.is_open());
    EXPECT_TRUE(port.closed.empty());
    EXPECT_TRUE(static_cast<bool>(port.callback));
}

TEST_F(Discovery, TheSelectedInterfaceFeedsTheReceiveState)
{
    add({0x01, 0x4F});
    ASSERT_EQ(open_usb_device(session, 0x2f3, 0x145f), 0);
    const std::uint8_t report[] = {
        0x24, 0x00, 0x01, 0x80, 0x08,
        0xf3, 0x02, 0x5f, 0x14, static_cast<std::uint8_t>(0x01 + 0x80 + 0x08 + 0xf3 + 0x02 + 0x5f + 0x14)};
    port.deliver(report);
    EXPECT_EQ(session.rx.validated_count(), 1u);
    EXPECT_EQ(session.rx.latest().frame.le16(4), 0x2f3);
}

TEST_F(Discovery, IdsThatNoDeviceCanCarryFindNothing)
{
    add({0x01, 0x4F});
    EXPECT_EQ(open_usb_device(session, 0x2f3 + 0x10000, 0x145f), -1);
    EXPECT_EQ(out.lines(), strings{"Device no found"});
}

} // namespace
} // namespace zt461k
