/*
 * Drives open_usb_device against a fake port that records which interfaces were opened and closed,
 * each named by its index in port.interfaces as text. A test fills that list, runs the search
 * through an ota_session, then compares the return value, the printed lines and the two records.
 * An interface is selected when its first listing has exactly two output reports; others that
 * opened are closed again. The result is 0 for a selection ready for use and -1 otherwise, while a
 * refused open with nothing selected arrives as an exception.
 */
#include "discovery.h"
#include "ota_session.h"
#include "support/fake_hid_port.h"

#include <gtest/gtest.h>

namespace zt461k {
namespace {

using testing::fake_hid_port;
using strings = std::vector<std::string>;

// Returns at once, so a wait in the code under test costs no time.
class sleepless : public sleeper {
    void sleep_for(std::chrono::microseconds) override {}
};

// The session is built from the three members above it. Members are initialised in declaration
// order and destroyed in reverse, so it has to stay last.
struct Discovery : ::testing::Test {
    fake_hid_port port;
    transcript_writer out;
    sleepless sleep;
    ota_session session{port, out, sleep};

    // An empty second listing means "the same as the first", so a listing that is really empty the
    // second time cannot be given here; the test has to clear it afterwards.
    void add(std::vector<std::uint8_t> reports, std::vector<std::uint8_t> second = {})
    {
        port.interfaces.push_back({0x145f, 0x2f3, reports, second.empty() ? reports : second});
    }
};

TEST_F(Discovery, NothingAttachedOpensNothing)
{
    port.interfaces.push_back({0x1234, 0x2f3, {1, 0x4F}, {1, 0x4F}}); // other vendor
    // The product id comes before the vendor id in this call, the reverse of the entries in
    // port.interfaces.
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
    // The decoy has to be opened before its reports can be counted, so it is in both records; the
    // selected interface is only in the first.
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
    // None and three: the count must be exactly two, and 0x4F among three reports does not help.
    EXPECT_EQ(open_usb_device(session, 0x2f3, 0x145f), -1);
    EXPECT_EQ(out.lines(), strings{"Cannot find correct device"});
    EXPECT_EQ(port.closed, (strings{"0", "1"}));
    EXPECT_FALSE(session.dev.is_open());
}

TEST_F(Discovery, NoOutputReportsOnTheSecondListingLeavesTheInterfaceOpen)
{
    // The 0xFF only keeps add() from copying the first listing; the next line empties it.
    add({0x01, 0x4F}, {0xFF});
    port.interfaces[0].second_listing.clear();
    EXPECT_EQ(open_usb_device(session, 0x2f3, 0x145f), -1);
    EXPECT_EQ(out.lines(),
              (strings{"63", "Cannot find out report on device", "Please unplug the device and plug again"}));
    // Here -1 does not mean closed: the interface was selected by its first listing, and its
    // handle and input callback stay in place.
    EXPECT_TRUE(session.dev.is_open());
    EXPECT_TRUE(port.closed.empty());
    EXPECT_TRUE(static_cast<bool>(port.callback));
}

// An interface the system refuses, or one gone by its open, cannot take the
// update: it is passed over, and only when nothing is selected does the first
// refusal end the call.
TEST_F(Discovery, ARefusedInterfaceIsPassedOverAndTheNextSelected)
{
    using enum fake_hid_port::open_failure;
    for (const auto failure : {refused, permission, gone}) {
        fake_hid_port fresh;
        fresh.interfaces = {{0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}, failure},
                            {0x145f, 0x2f3, {1}, {1}},
                            {0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}}};
        transcript_writer lines;
        ota_session s{fresh, lines, sleep};
        EXPECT_EQ(open_usb_device(s, 0x2f3, 0x145f), 0);
        EXPECT_EQ(lines.lines(), strings{"63"});
        // Index 0 is missing because the fake records only opens that succeeded. Index 1 was
        // opened and closed for its single report, and index 2 was selected.
        EXPECT_EQ(fresh.opened, (strings{"1", "2"}));
        EXPECT_EQ(fresh.closed, strings{"1"});
        EXPECT_TRUE(s.dev.is_open());
    }
}

TEST_F(Discovery, WithNothingSelectedTheFirstRefusalEndsTheCall)
{
    using enum fake_hid_port::open_failure;
    port.interfaces = {{0x145f, 0x2f3, {1}, {1}},
                       {0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}, refused},
                       {0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}, permission}};
    try {
        open_usb_device(session, 0x2f3, 0x145f);
        ADD_FAILURE() << "no refusal thrown";
    } catch (const hid_open_refused& e) {
        EXPECT_EQ(e.node(), "1");
        EXPECT_EQ(e.reason(), "Access is denied (error 5)");
        EXPECT_EQ(dynamic_cast<const hid_permission_error*>(&e), nullptr) << "the first refusal, not the last";
    }
    EXPECT_TRUE(out.lines().empty()) << "no \"Cannot find correct device\": the refusal says more";
    EXPECT_EQ(port.closed, strings{"0"});
    EXPECT_FALSE(session.dev.is_open());
}

TEST_F(Discovery, WithNothingSelectedAnInterfaceGoneIsNoDeviceFound)
{
    using enum fake_hid_port::open_failure;
    port.interfaces = {{0x145f, 0x2f3, {1}, {1}}, {0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}, gone}};
    // Entry 0 was opened and rejected for its report count, yet the interface that went away
    // decides which line is printed.
    EXPECT_EQ(open_usb_device(session, 0x2f3, 0x145f), -1);
    EXPECT_EQ(out.lines(), strings{"Device no found"}) << "the dongle is on its way: the search looks again";
    EXPECT_FALSE(session.dev.is_open());

    // A refusal still says more.
    port.interfaces.push_back({0x145f, 0x2f3, {1, 0x4F}, {1, 0x4F}, refused});
    // The same port now holds a decoy, one gone and one refused; the refusal wins although it
    // comes last.
    EXPECT_THROW(open_usb_device(session, 0x2f3, 0x145f), hid_open_refused);
}

TEST_F(Discovery, AnOpenThatFailsOtherwiseStillEndsTheCall)
{
    add({0x01, 0x4F});
    port.interfaces[0].failure = fake_hid_port::open_failure::broken;
    // A usable interface behind the broken one: had the search gone on, it would have opened this
    // and port.opened would hold "1".
    add({0x01, 0x4F});
    try {
        open_usb_device(session, 0x2f3, 0x145f);
        ADD_FAILURE() << "the failure was passed over";
    } catch (const hid_open_refused&) {
        ADD_FAILURE() << "taken for a refusal";
    } catch (const hid_error&) {
    }
    EXPECT_TRUE(port.opened.empty()) << "the search ends at the failure";
}

TEST_F(Discovery, TheSelectedInterfaceFeedsTheReceiveState)
{
    add({0x01, 0x4F});
    ASSERT_EQ(open_usb_device(session, 0x2f3, 0x145f), 0);
    // The last byte is the low eight bits of the sum of the seven bytes from 0x01 on: 0x1f1, so
    // 0xf1. A wrong sum here would change what the test feeds in.
    const std::uint8_t report[] = {
        0x24, 0x00, 0x01, 0x80, 0x08,
        0xf3, 0x02, 0x5f, 0x14, static_cast<std::uint8_t>(0x01 + 0x80 + 0x08 + 0xf3 + 0x02 + 0x5f + 0x14)};
    port.deliver(report);
    EXPECT_EQ(session.rx.validated_count(), 1u);
    // Bytes 4 and 5 of the frame are f3 02, low byte first, so 0x2f3. They are bytes 5 and 6 of
    // the report: the frame starts one byte into it.
    EXPECT_EQ(session.rx.latest().frame.le16(4), 0x2f3);
}

TEST_F(Discovery, IdsThatNoDeviceCanCarryFindNothing)
{
    add({0x01, 0x4F});
    // 0x102f3 has the attached product id in its low 16 bits, so a search that cut the id to 16
    // bits would wrongly find the interface.
    EXPECT_EQ(open_usb_device(session, 0x2f3 + 0x10000, 0x145f), -1);
    EXPECT_EQ(out.lines(), strings{"Device no found"});
}

} // namespace
} // namespace zt461k
