// The emulated dongle's two personalities as a host sees them: identity
// answers, the re-enumeration as bootloader, silence and the record it keeps.

#include "emulator_hand_host.h"

namespace zt461k::emu_test {
namespace {

TEST_F(Dongle, AnswersTheIdentityQueryInBothModesAndSwitchesOnCommand)
{
    // The bootloader gets an identity of its own, different from the application's 0x2f3 and
    // 0x145f, so the two answers below show which of the two personalities sent each one.
    start("success", [](emu::dongle_config& c) { c.boot_identity = {0x1234, 0x5678}; });
    ASSERT_TRUE(host->open_app());
    host->send(APP_OTA_CMD_GET_DEVICE_INFO);
    // Taken with next() and not next_valid(), because next_valid() would silently drop a frame
    // with a bad checksum, and this test checks the raw report itself.
    const bytes app = host->next();
    ASSERT_EQ(app.size(), APP_OTA_REPORT_SIZE);
    EXPECT_EQ(app[0], APP_OTA_IN_REPORT_ID);
    EXPECT_EQ(app[3], APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO);
    // Both identity fields are little-endian 16-bit values, product at byte 5 and vendor at byte
    // 7, so 0x2f3 arrives as F3 02.
    EXPECT_EQ(le16(app, 5), 0x2f3);
    EXPECT_EQ(le16(app, 7), 0x145f);
    // Byte 4 holds a length that puts the checksum at index length + 1. The sum starts at byte 1,
    // so the report ID is not part of it.
    EXPECT_EQ(app[app[4] + 1u], static_cast<std::uint8_t>(get_check_sum(std::span(app).subspan(1))));

    host->send(APP_OTA_CMD_ENTER_OTA);
    // open_boot() looks at the list once and does not retry, so this scenario must offer the
    // bootloader as soon as the switch command has been written.
    ASSERT_TRUE(host->open_boot());
    host->send(APP_OTA_CMD_GET_DEVICE_INFO);
    const bytes boot = host->next_valid();
    ASSERT_FALSE(boot.empty());
    EXPECT_EQ(le16(boot, 5), 0x1234);
    EXPECT_EQ(le16(boot, 7), 0x5678);

    const auto outcome = dongle->outcome();
    EXPECT_TRUE(outcome.enter_update_received);
    EXPECT_FALSE(outcome.image_info_received);
}

TEST_F(Dongle, OnTheSwitchTheApplicationVanishesAndTheBootloaderAppearsAfterTheDelay)
{
    // Long enough for the checks on the detached state to run before the bootloader is due, yet
    // short enough to wait out for real further down.
    start("success", [](emu::dongle_config& c) { c.reenumerate_delay = 30ms; });
    switch_to_bootloader();
    // The host still holds the application's handle, since only open() replaces it. That is what
    // lets the test see the handle go dead and a later write on it throw.
    EXPECT_TRUE(host->handle->disconnected());
    EXPECT_THROW(host->send(APP_OTA_CMD_GET_DEVICE_INFO), hid_error);
    EXPECT_TRUE(host->port.enumerate(0x145f, 0x2f3).empty());
    EXPECT_EQ(dongle->mode(), emu::dongle_mode::detached);

    // While detached, the dongle names the time at which the bootloader is due. Once it has
    // appeared nothing is pending, and the last check expects no deadline.
    const auto due = dongle->next_deadline();
    ASSERT_TRUE(due.has_value());
    // MinGW's sleeps count whole milliseconds and may wake up to one early.
    while (emu::clock::now() < *due)
        std::this_thread::sleep_until(*due);
    EXPECT_EQ(host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).size(), 1u);
    EXPECT_TRUE(host->port.enumerate(0x145f, 0x2f3).empty());
    EXPECT_FALSE(dongle->next_deadline().has_value());
}

TEST_F(Dongle, ABootloaderThatIsSlowToComeBackIsNotListedBeforeItsDelay)
{
    // An hour cannot pass during the test, so the bootloader's absence does not depend on how fast
    // the machine is.
    start("success", [](emu::dongle_config& c) { c.reenumerate_delay = 1h; });
    switch_to_bootloader();
    EXPECT_TRUE(host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty());
    EXPECT_FALSE(host->open_boot());
}

TEST_F(Dongle, LateBootloaderIsFoundAtTheThirtyFirstAttempt)
{
    start("late-bootloader");
    switch_to_bootloader();
    // The count starts at 1 because the loop condition itself makes the first attempt. Thirty
    // empty listings raise it to 31, and the listing that finds the bootloader adds nothing. The
    // limit of 100 ends the loop if it never appears.
    int attempts = 1;
    while (host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty() && attempts < 100)
        ++attempts;
    EXPECT_EQ(attempts, 31);
}

TEST_F(Dongle, NoBootloaderAndIgnoredSwitchCommand)
{
    start("no-bootloader");
    switch_to_bootloader();
    // Forty listings go past the 31 that the late bootloader needs, so one that is merely late
    // would be noticed here.
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty());
    // No deadline means that no return is pending, as opposed to one that lies far ahead.
    EXPECT_FALSE(dongle->next_deadline().has_value());

    // start() drops the old host before it replaces the dongle that host refers to, so the second
    // half begins with a new dongle and an empty inbox.
    start("ignores-enter-update");
    switch_to_bootloader();
    EXPECT_FALSE(host->handle->disconnected());
    EXPECT_TRUE(host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty());
    host->send(APP_OTA_CMD_GET_DEVICE_INFO); // still the application, still answering
    EXPECT_EQ(host->next_valid()[3], APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO);
}

TEST_F(Dongle, SilenceInApplicationMode)
{
    start("no-answer-identity");
    ASSERT_TRUE(host->open_app());
    host->send(APP_OTA_CMD_GET_DEVICE_INFO);
    host->send(APP_OTA_CMD_ENTER_OTA); // still obeyed: only the identity query is ignored
    EXPECT_TRUE(host->handle->disconnected());
    ASSERT_TRUE(host->open_boot());
    host->send(APP_OTA_CMD_GET_DEVICE_INFO);
    EXPECT_EQ(host->next()[3], APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO) << "the application sent nothing before";
}

TEST_F(Dongle, RecordsTheHostsTrafficAndLeavesDecoysUnanswered)
{
    start("decoy-interface");
    // The decoy is listed first and has a single output report. open_app() passes over it because
    // it looks for an interface with two.
    const auto listed = host->port.enumerate(0x145f, 0x2f3);
    ASSERT_EQ(listed.size(), 2u);
    // Atomic because the callback sets it from the delivery thread. It is declared before the
    // decoy handle, so the handle is destroyed first and its callback cannot outlive the flag.
    std::atomic<bool> decoy_answered{false};
    const auto decoy = host->port.open(listed[0]);
    EXPECT_EQ(decoy->output_reports().size(), 1u);
    decoy->set_input_callback([&](std::span<const std::uint8_t>) { decoy_answered = true; });
    decoy->write(build_report(APP_OTA_CMD_GET_DEVICE_INFO, {}));

    ASSERT_TRUE(host->open_app());
    host->send(APP_OTA_CMD_GET_DEVICE_INFO);
    EXPECT_FALSE(host->next().empty());
    host->send(APP_OTA_CMD_ENTER_OTA);
    ASSERT_TRUE(host->open_boot());
    host->send(APP_OTA_CMD_GET_DEVICE_INFO);
    EXPECT_FALSE(host->next().empty());

    const auto log = dongle->received();
    // One report went to the decoy, two to the application and one to the bootloader. This must be
    // an ASSERT, since the loop below uses the log's size to index the four expected entries.
    ASSERT_EQ(log.size(), 4u);
    const ota_report query = build_report(APP_OTA_CMD_GET_DEVICE_INFO, {});
    const ota_report switch_command = build_report(APP_OTA_CMD_ENTER_OTA, {});
    const struct {
        emu::dongle_mode mode;
        std::size_t index;
        // A reference to one of the two reports built above, which live until the end of the test.
        const ota_report& report;
    } expected[] = {{emu::dongle_mode::application, 0, query},
                    {emu::dongle_mode::application, 1, query},
                    {emu::dongle_mode::application, 1, switch_command},
                    {emu::dongle_mode::bootloader, 1, query}};
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].mode, expected[i].mode);
        EXPECT_EQ(log[i].interface_index, expected[i].index);
        EXPECT_EQ(log[i].size, APP_OTA_REPORT_SIZE);
        EXPECT_EQ(log[i].data, expected[i].report);
    }
    EXPECT_FALSE(decoy_answered);
    // The query to the decoy is recorded and gets no answer, but it does not count as an ignored
    // report.
    EXPECT_EQ(dongle->outcome().ignored_reports, 0u);
}

} // namespace
} // namespace zt461k::emu_test
