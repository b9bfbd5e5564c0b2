// The identity exchange and the image transfer, one exchange at a time, over
// a scripted interface that answers each write as the test says.
#include "discovery.h"
#include "identify.h"
#include "image_transfer.h"
#include "ota_session.h"
#include "support/device_reports.h"
#include "support/fake_hid_port.h"
#include "update_sequence.h"

#include <gtest/gtest.h>

#include <functional>

namespace zt461k {
namespace {

using bytes = std::vector<std::uint8_t>;
using strings = std::vector<std::string>;
using testing::device_report;

// Counts the polls instead of sleeping; a test may act at a poll, as the
// dongle's thread would while the host sleeps.
class no_sleep final : public sleeper {
public:
    // The requested time is ignored, so waits cost nothing. The count goes up before the callback
    // runs, which lets a callback rely on it.
    void sleep_for(std::chrono::microseconds) override
    {
        ++polls;
        if (on_poll)
            on_poll();
    }
    int polls = 0;
    std::function<void()> on_poll;
};

// An identity answer: command 0x80, product ID first, both IDs little-endian. 0x2f3 and 0x145f
// become f3 02 5f 14.
bytes identity(std::uint16_t pid, std::uint16_t vid)
{
    return device_report(0x80, {static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8),
                                static_cast<std::uint8_t>(vid), static_cast<std::uint8_t>(vid >> 8)});
}

// Command 0x02 with a little-endian offset and a status byte. Status 0 asks for the block at that
// offset, 1 ends the transfer with success, and in these tests 5 ends it with an error.
bytes data_request(std::uint32_t offset, std::uint8_t status)
{
    return device_report(0x02,
                         {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                          static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24), status});
}

// A session already open on a fake bootloader interface, with an image in memory. The port,
// transcript and sleeper are declared before the session because it is constructed from them.
struct Exchanges : ::testing::Test {
    testing::fake_hid_port port;
    transcript_writer out;
    no_sleep sleep;
    ota_session session{port, out, sleep};
    std::vector<bytes> answers; // one per write, in order; empty: no answer

    void SetUp() override
    {
        port.interfaces.push_back({0x3206, 0x0001, {0x01, 0x4F}, {0x01, 0x4F}});
        ASSERT_EQ(open_usb_device(session, 0x0001, 0x3206), 0);
        port.on_write = [this](std::span<const std::uint8_t>) {
            // The index of the write now being answered, which relies on the port having recorded
            // it before calling this hook. Clearing port.writes therefore starts the answers again
            // from the first, and tests that go on to a second exchange replace both together.
            const std::size_t n = port.writes.size() - 1;
            if (n < answers.size())
                for (std::size_t i = 0; i < answers[n].size();) {
                    // Several reports may be queued for one write: split at 0x24 boundaries by length.
                    const std::size_t length = answers[n][i + 4] + 2u;
                    // Each report is delivered on its own. Its length byte leaves out the report
                    // ID and the checksum, hence the two bytes added above.
                    port.deliver(std::span(answers[n]).subspan(i, length));
                    i += length;
                }
        };
        // The size is not a multiple of 256. In the pattern neighbouring bytes differ, and so do
        // bytes 52 apart, so data shifted by a byte or by a packet would show.
        session.image.ota_bin.resize(600);
        for (std::size_t i = 0; i < session.image.ota_bin.size(); ++i)
            session.image.ota_bin[i] = static_cast<std::uint8_t>(i * 13 + 1);
        session.image.ota_file_pid = 0x2f3;
        session.image.ota_file_vid = 0x145f;
    }

    strings lines_after_open() const
    {
        auto l = out.lines();
        l.erase(l.begin()); // "63"
        return l;
    }
};

// Puts several reports into the answer to one write. The fixture's hook takes them apart again by
// their length bytes.
bytes joined(std::initializer_list<bytes> parts)
{
    bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(Exchanges, AMatchingIdentityPassesTheCheck)
{
    answers = {identity(0x2f3, 0x145f)};
    EXPECT_EQ(check_device(session, true), 0);
    EXPECT_EQ(lines_after_open(),
              (strings{"read device info", "device pid=0x2f3 vid=0x145f", "ota_file_pid=0x2f3 ota_file_vid=0x145f"}));
    const ota_report m1 = build_report(0x00, {});
    EXPECT_EQ(port.writes.at(0), bytes(m1.begin(), m1.end()));
}

TEST_F(Exchanges, IdentityFailuresEndInTheFailLine)
{
    // Every case must return -1 and end in the same line, and the lines before it tell how far the
    // check came. IDs are printed only when the answer held both of them.
    struct {
        const char* why;
        bytes answer;
        strings lines;
        bool image_loaded = true;
    } cases[] = {
        {"another vendor",
         identity(0x2f3, 0x1460),
         {"read device info", "device pid=0x2f3 vid=0x1460", "ota_file_pid=0x2f3 ota_file_vid=0x145f",
          "ota file pid/vid != device pid/vid", "read_device_info fail"}},
        {"another command instead of the identity",
         device_report(0x81, {0}),
         {"read device info", "read_device_info fail"}},
        {"an identity too short for both IDs",
         device_report(0x80, {0xf3, 0x02, 0x5f}),
         {"read device info", "read_device_info fail"}},
        {"no answer",
         {},
         [] {
             strings l = {"read device info"};
             // An unanswered query is waited for ten times before the check gives up, with one
             // line for each wait.
             l.insert(l.end(), 10, "wait rsp");
             l.push_back("read_device_info fail");
             return l;
         }()},
        {"matching IDs, but the image did not load whole",
         identity(0x2f3, 0x145f),
         {"read device info", "device pid=0x2f3 vid=0x145f", "ota_file_pid=0x2f3 ota_file_vid=0x145f",
          "Ota file not usable: nothing is written to the device", "read_device_info fail"},
         false},
    };
    for (const auto& c : cases) {
        transcript_writer fresh;
        // A session and transcript for each case, so that nothing received or printed in one
        // reaches the next. The port is shared, so its writes are cleared to begin again at answer
        // 0.
        ota_session s{port, fresh, sleep};
        s.image = session.image;
        ASSERT_EQ(open_usb_device(s, 0x0001, 0x3206), 0);
        port.writes.clear();
        answers = {c.answer};
        EXPECT_EQ(check_device(s, c.image_loaded), -1) << c.why;
        auto lines = fresh.lines();
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.lines) << c.why;
    }
}

TEST_F(Exchanges, TheImageInformationCarriesSizeFieldFixedBytesAndIdentity)
{
    // Bytes 48 to 51 of the image hold the size field, here 0x12345678 in little-endian order.
    // They must appear unchanged in the frame, whatever the real size of the image.
    session.image.ota_bin[48] = 0x78;
    session.image.ota_bin[49] = 0x56;
    session.image.ota_bin[50] = 0x34;
    session.image.ota_bin[51] = 0x12;
    answers = {device_report(0x81, {0})};
    EXPECT_EQ(send_image_info(session), 0);
    const bytes& m3 = port.writes.at(0);
    // Compares up to and including the checksum at byte 17. The sum leaves out the report ID 0x4F
    // and keeps the low byte: 0x30E gives 0x0E.
    EXPECT_EQ(
        bytes(m3.begin(), m3.begin() + 18),
        (bytes{0x4F, 0x01, 0x00, 0x01, 0x10, 0x78, 0x56, 0x34, 0x12, 0x00, 0x80, 0x00, 0x00, 0xf3, 0x02, 0x5f, 0x14,
               static_cast<std::uint8_t>(0x01 + 0x01 + 0x10 + 0x78 + 0x56 + 0x34 + 0x12 + 0x80 + 0xf3 + 0x02 + 0x5f +
                                         0x14)}));
    EXPECT_EQ(lines_after_open(), (strings{"send image info", "Ota start wait device data req"}));
}

TEST_F(Exchanges, AcceptanceIsTakenFromTheFlagEvenWhenTheAcceptingFrameWasCorrupt)
{
    // The accepting answer has a bad checksum; a later valid frame ends the wait.
    answers = {joined({device_report(0x81, {0}, true), device_report(0x7E, {1})})};
    EXPECT_EQ(send_image_info(session), 0);
    // The corrupt frame is reported, yet its acceptance counts, and the valid 0x7E frame is enough
    // to end the wait.
    EXPECT_EQ(lines_after_open(), (strings{"send image info", "rx checksum error", "Ota start wait device data req"}));
}

TEST_F(Exchanges, AnImageTooShortToAnnounceIsNotAnnounced)
{
    // The size field ends at byte 51, so 52 bytes are the least that can be announced. The length
    // has to be tested before anything is written.
    session.image.ota_bin.resize(51);
    EXPECT_EQ(send_image_info(session), -1);
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(lines_after_open(), (strings{"send image info", "Ota file too short to announce: 51 bytes"}));
}

TEST_F(Exchanges, ABlockIsFivePacketsCarryingItsImageBytes)
{
    answers = {device_report(0x81, {0}), {}, {}, {}, {}, data_request(0x100, 1)};
    session.image.ota_bin.resize(512);
    ASSERT_EQ(send_image_info(session), 0);
    port.writes.clear();
    // The first four packets get no answer, and the fifth brings the final status. The request
    // that starts the block is delivered by hand, since no write comes before it.
    answers = {{}, {}, {}, {}, data_request(0, 1)};
    port.deliver(data_request(0x100, 0));
    EXPECT_EQ(wait_data_req(session), 0);

    ASSERT_EQ(port.writes.size(), 5u);
    // Four packets of 52 bytes and one of 48 make up the 256 bytes of a block. The length byte
    // adds nine, giving 61 and 57.
    const std::uint8_t subs[] = {0, 52, 104, 156, 208};
    const std::uint8_t lens[] = {52, 52, 52, 52, 48};
    for (std::size_t p = 0; p < 5; ++p) {
        const bytes& r = port.writes[p];
        EXPECT_EQ(r[3], 0x82);
        EXPECT_EQ(r[4], 9 + lens[p]);
        EXPECT_EQ(bytes(r.begin() + 5, r.begin() + 9), (bytes{0x00, 0x01, 0x00, 0x00})) << "block offset";
        EXPECT_EQ(r[9], subs[p]);
        for (std::size_t i = 0; i < lens[p]; ++i)
            ASSERT_EQ(r[10 + i], session.image.ota_bin[256u + subs[p] + i]) << "packet " << p << " byte " << i;
    }
    const auto lines = lines_after_open();
    EXPECT_EQ(strings(lines.end() - 2, lines.end()), (strings{"Rx data req offset=0x100", "OTA Success!"}));
}

TEST_F(Exchanges, BytesPastTheImageAreSentAsFF)
{
    session.image.ota_bin.resize(300); // padded to 512 by the data service
    answers = {device_report(0x81, {0})};
    ASSERT_EQ(send_image_info(session), 0);
    port.writes.clear();
    // The last real block, then one past the padded image, then success.
    answers = {{}, {}, {}, {}, data_request(0x200, 0), {}, {}, {}, {}, data_request(0, 1)};
    port.deliver(data_request(0x100, 0));
    EXPECT_EQ(wait_data_req(session), 0);
    ASSERT_EQ(port.writes.size(), 10u);
    for (std::size_t p = 0; p < 10; ++p) {
        const bytes& r = port.writes[p];
        const std::size_t block = p < 5 ? 0x100 : 0x200;
        for (std::size_t i = 0; i < r[4] - 9u; ++i) {
            // The position in the image of this data byte. In block 0x100 the first packet's byte
            // 43 is image byte 299, the last real one, and byte 44 is already fill. Block 0x200 is
            // fill throughout.
            const std::size_t at = block + r[9] + i;
            ASSERT_EQ(r[10 + i], at < 300 ? session.image.ota_bin[at] : 0xFF) << at;
        }
    }
}

TEST_F(Exchanges, TheSameBlockAskedTwiceIsServedTwiceIdentically)
{
    answers = {device_report(0x81, {0})};
    ASSERT_EQ(send_image_info(session), 0);
    port.writes.clear();
    // The fifth packet of the first round brings the same request again, and the tenth packet
    // brings error 5, for which the transfer returns 1.
    answers = {{}, {}, {}, {}, data_request(0, 0), {}, {}, {}, {}, data_request(0, 5)};
    port.deliver(data_request(0, 0));
    EXPECT_EQ(wait_data_req(session), 1);
    ASSERT_EQ(port.writes.size(), 10u);
    for (std::size_t p = 0; p < 5; ++p)
        EXPECT_EQ(port.writes[p], port.writes[p + 5]);
    const auto lines = lines_after_open();
    EXPECT_EQ(strings(lines.end() - 3, lines.end()),
              (strings{"Rx data req offset=0x0", "Rx data req offset=0x0", "OTA Error=0x5"}));
}

TEST_F(Exchanges, FramesOtherThanWholeDataRequestsAreIgnoredByTheTransfer)
{
    answers = {device_report(0x81, {0})};
    ASSERT_EQ(send_image_info(session), 0);
    port.writes.clear();
    // A validated 0x81, then a request too short to hold its status, then success.
    port.deliver(device_report(0x81, {0}));
    // Announcing the image may have polled too, so the count starts again just before the part
    // that is measured.
    sleep.polls = 0;
    answers = {};
    // One frame a poll, each after the transfer has taken the one before, so
    // that no two of them meet in the receive state.
    std::vector<bytes> late = {device_report(0x02, {0, 0, 0, 0}), data_request(0, 1)};
    std::size_t delivered = 0;
    sleep.on_poll = [&] {
        if (delivered < late.size())
            port.deliver(late[delivered++]);
    };
    EXPECT_EQ(wait_data_req(session), 0);
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(sleep.polls, 2) << "each frame was waited for on its own";
    // The short request names offset 0 but has no status byte, so no block may be sent for it.
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(out.lines().back(), "OTA Success!");
}

} // namespace
} // namespace zt461k
