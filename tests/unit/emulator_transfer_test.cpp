// The emulated bootloader's side of the image transfer: the image
// information check, the request orders, its faults on demand, and the codes
// with which it stops a wrong host.

#include "emulator_hand_host.h"

namespace zt461k::emu_test {
namespace {

// The same fixture under a name of its own, so that the two programs' cases
// read apart in the test list.
struct Transfer : Dongle {};

// The plain run that the later cases vary. serve() plays the host and logs what it saw, while
// outcome() holds what the dongle saw, so both ends must agree on status 1 and on four blocks.
TEST_F(Transfer, AHealthyTransferServesEveryBlockAndEndsWithSuccess)
{
    start("already-in-bootloader");
    ASSERT_TRUE(host->open_boot());
    const transfer_log log = serve(*host, image);
    EXPECT_EQ(log.requests, (std::vector<std::uint32_t>{0, 0x100, 0x200, 0x300}));
    EXPECT_EQ(log.final_status, 1);
    EXPECT_EQ(log.image_answers, 1u);
    const auto outcome = dongle->outcome();
    EXPECT_TRUE(outcome.image_intact);
    EXPECT_EQ(outcome.final_status, 1);
    EXPECT_EQ(outcome.image_answer, 0);
    EXPECT_EQ(outcome.blocks_served, 4u);
    EXPECT_TRUE(outcome.image_info_received);
}

TEST_F(Transfer, RequestOrders)
{
    // The lambdas below capture this list by reference, so it has to outlive the case table. Both
    // stay in scope until the loop ends.
    const std::vector<std::uint32_t> sequential = {0, 0x100, 0x200, 0x300};
    struct order_case {
        const char* scenario;
        const char* why;
        std::function<void(const std::vector<std::uint32_t>&)> check;
    };
    const std::vector<order_case> cases = {
        {"reverse-order", "last block first",
         [](const auto& r) {
             EXPECT_EQ(r, (std::vector<std::uint32_t>{0x300, 0x200, 0x100, 0}));
         }},
        {"random-order", "every block at least once, three repeats, not in plain order",
         [&](const auto& r) {
             // Four blocks and three repeats make seven requests. Sorting and removing duplicates
             // from a copy then shows that no block was left out and none was invented.
             EXPECT_EQ(r.size(), 7u);
             auto distinct = r;
             std::sort(distinct.begin(), distinct.end());
             distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
             EXPECT_EQ(distinct, sequential);
             EXPECT_NE(std::vector<std::uint32_t>(r.begin(), r.begin() + 4), sequential);
         }},
        {"repeats", "blocks in order with four repeats of blocks already served",
         [&](const auto& r) {
             EXPECT_EQ(r.size(), 8u);
             std::vector<std::uint32_t> firsts;
             // Keeps an offset only where it first appears: find() searches just the entries
             // before i and gives back the end of that range when there is no earlier one. For
             // example, 0, 0x100, 0, 0x200 becomes 0, 0x100, 0x200, so repeats may fall anywhere
             // as long as new blocks come in order.
             for (std::size_t i = 0; i < r.size(); ++i)
                 if (std::find(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(i), r[i]) ==
                     r.begin() + static_cast<std::ptrdiff_t>(i))
                     firsts.push_back(r[i]);
             EXPECT_EQ(firsts, sequential);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + ": " + c.why);
        // The scenario sets only the request order here. Starting in the bootloader lets
        // open_boot() find it at once, with no application phase before it.
        start(c.scenario, [](emu::dongle_config& cfg) { cfg.start_mode = emu::dongle_mode::bootloader; });
        ASSERT_TRUE(host->open_boot());
        const transfer_log log = serve(*host, image);
        c.check(log.requests);
        EXPECT_EQ(log.final_status, 1);
        EXPECT_TRUE(dongle->outcome().image_intact);
    }
}

TEST_F(Transfer, ThePlanIsTheSameForTheSameSeedAndAnExplicitPlanIsFollowed)
{
    // Twenty blocks instead of four, so that two seeds are very unlikely to give the same order by
    // chance.
    image = emu::make_demo_image(20 * 256);
    const auto requests = [&](std::uint32_t seed) {
        start("random-order", [seed](emu::dongle_config& c) {
            c.seed = seed;
            c.start_mode = emu::dongle_mode::bootloader;
        });
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
        // has to return the requests.
        EXPECT_TRUE(host->open_boot());
        return serve(*host, image).requests;
    };
    // Each call starts a new dongle, so equal lists can come only from the seed and not from a
    // generator that kept running between the calls.
    EXPECT_EQ(requests(7), requests(7));
    EXPECT_NE(requests(7), requests(8));

    image = emu::make_demo_image(image_size);
    // An explicit plan replaces the generated order. It ends after three requests, and the dongle
    // must then judge the image by the blocks it received and not by having reached the end of its
    // plan.
    start("already-in-bootloader", [](emu::dongle_config& c) { c.request_plan = {0x200, 0, 0x300}; });
    ASSERT_TRUE(host->open_boot());
    const transfer_log log = serve(*host, image);
    EXPECT_EQ(log.requests, (std::vector<std::uint32_t>{0x200, 0, 0x300}));
    EXPECT_EQ(log.final_status, status::INCOMPLETE) << "block 0x100 was never asked for";
    EXPECT_FALSE(dongle->outcome().image_intact);
}

// A wrong host must never be told that the update succeeded.
TEST_F(Transfer, CatchesAWrongHost)
{
    // One mistake by the host. The request number counts from 0, and the edit changes that block's
    // five packets before they are sent, so the blocks before it arrive correct.
    struct wrong_host {
        const char* what;
        std::size_t request; // which request's packets are edited
        block_edit edit;
        std::uint8_t expected;
    };
    // Where the mistake is not the checksum itself, the packet gets a right one again, or the
    // checksum test could hide the fault that the case is about. A packet holds the block offset
    // in bytes 5 to 8, the sub-offset in byte 9 and data from byte 10. The checksum follows the
    // data: in the last packet, with 48 data bytes, it is byte 58, and byte 63 lies beyond it.
    const std::vector<wrong_host> cases = {
        {"sub-offset 53 instead of 52", 1,
         [](auto& p) {
             p[1][9] = 53;
             recompute_checksum(p[1]);
         },
         status::SUB_OFFSET},
        {"the fourth packet missing", 1, [](auto& p) { p.erase(p.begin() + 3); }, status::SUB_OFFSET},
        {"the first packet sent twice", 2, [](auto& p) { p.insert(p.begin(), p[0]); }, status::SUB_OFFSET},
        {"one data byte wrong, checksum right", 1,
         [](auto& p) {
             // Byte 20 of the third packet is data byte 10, so in block 0x100 this flips a bit of
             // image byte 256 + 104 + 10 = 370.
             p[2][20] ^= 0x01;
             recompute_checksum(p[2]);
         },
         status::DATA_MISMATCH},
        {"a wrong checksum", 0, [](auto& p) { p[4][58] ^= 0x40; }, status::CHECKSUM},
        {"the block offset of another block", 1,
         [](auto& p) {
             // The offset is little-endian, so 0x100 is sent as 00 01 00 00. Changing its second
             // byte to 2 makes the packet claim block 0x200.
             p[0][6] = 0x02;
             recompute_checksum(p[0]);
         },
         status::BLOCK_OFFSET},
        {"52 bytes in the last packet", 0,
         [&](auto& p) {
             // Takes the five offset bytes and the 48 data bytes, then grows the data to 52. The
             // packet would end at 208 + 52 = 260, past the 256 bytes of a block. It is built anew
             // because the length byte and the position of the checksum change too.
             bytes payload(p[4].begin() + 5, p[4].begin() + 5 + 5 + 48);
             payload.resize(5 + 52, 0xFF);
             p[4] = build_report(APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ, payload);
         },
         status::PACKET_LENGTH},
        {"zeros instead of 0xFF past the end of the file", 3,
         [](auto& p) {
             // The first 24 data bytes stay as they are. Zeroing starts at image offset 0x300 +
             // 208 + 24 = 1000, where the fill must be 0xFF.
             std::fill(p[4].begin() + 10 + 24, p[4].begin() + 10 + 48, std::uint8_t{0});
             recompute_checksum(p[4]);
         },
         status::DATA_MISMATCH},
        {"a non-zero byte after the checksum", 2, [](auto& p) { p[4][63] = 1; }, status::DIRTY_PADDING},
        {"an identity query instead of the first packet", 1,
         [](auto& p) { p[0] = build_report(APP_OTA_CMD_GET_DEVICE_INFO, {}); }, status::NOT_A_PACKET},
        {"the wrong report ID", 0, [](auto& p) { p[2][0] = 0x4E; }, status::NOT_A_PACKET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start("already-in-bootloader");
        ASSERT_TRUE(host->open_boot());
        const transfer_log log = serve(*host, image, c.request, c.edit);
        EXPECT_EQ(log.final_status, c.expected);
        // A fault in request 1, the second one, leaves two requests in the log: the dongle reports
        // its status instead of asking for the next block.
        EXPECT_EQ(log.requests.size(), c.request + 1) << "the transfer ends at the faulty block";
        const auto outcome = dongle->outcome();
        EXPECT_EQ(outcome.final_status, c.expected);
        EXPECT_FALSE(outcome.image_intact);
        // The faulty block is not counted, so a fault in request 2 leaves two blocks served.
        EXPECT_EQ(outcome.blocks_served, c.request);
    }
}

TEST_F(Transfer, ChecksTheImageInformationByteByByte)
{
    struct info_case {
        const char* what;
        std::size_t byte; // payload byte to change
        std::uint8_t expected;
    };
    // The payload is four bytes of size field, four fixed bytes, then the product ID and the
    // vendor ID with two bytes each. Each index falls inside one of these, and the code must name
    // the part that differs.
    const std::vector<info_case> cases = {{"size field", 2, status::SIZE_MISMATCH},
                                          {"fixed field", 5, status::FIXED_MISMATCH},
                                          {"product ID", 8, status::IDENTITY_MISMATCH},
                                          {"vendor ID", 11, status::IDENTITY_MISMATCH}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start("already-in-bootloader");
        ASSERT_TRUE(host->open_boot());
        bytes payload = image_info_payload(image);
        // XOR with a non-zero mask always changes the byte, whatever it held. It happens before
        // send() builds the report, so only the field is wrong.
        payload[c.byte] ^= 0x10;
        host->send(APP_OTA_CMD_OTA_IMAGE_INFO, payload);
        const bytes answer = host->next_valid();
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer[3], APP_OTA_CMD_RSP | APP_OTA_CMD_OTA_IMAGE_INFO);
        EXPECT_EQ(answer[5], c.expected);
        EXPECT_EQ(dongle->outcome().image_answer, c.expected);
    }

    start("already-in-bootloader");
    ASSERT_TRUE(host->open_boot());
    bytes longer = image_info_payload(image);
    // The twelve payload bytes keep their right values and a thirteenth follows, so only the
    // length can be the reason for the refusal.
    longer.push_back(0);
    host->send(APP_OTA_CMD_OTA_IMAGE_INFO, longer);
    EXPECT_EQ(host->next_valid()[5], status::INFO_LENGTH);
}

TEST_F(Transfer, FaultsOnDemand)
{
    struct fault_case {
        const char* scenario;
        std::function<void(hand_host&, const bytes&, emu::dongle_model&)> check;
    };
    // Reads with next() and not next_valid(), since one case below needs to see the very frame
    // whose checksum is wrong.
    const auto boot_identity_then = [](hand_host& h) {
        h.send(APP_OTA_CMD_GET_DEVICE_INFO);
        return h.next();
    };
    const std::vector<fault_case> cases = {
        {"image-refused",
         [](hand_host& h, const bytes& img, emu::dongle_model&) {
             h.send(APP_OTA_CMD_OTA_IMAGE_INFO, image_info_payload(img));
             EXPECT_EQ(h.next_valid()[5], 3);
         }},
        {"no-answer-image-info",
         [&](hand_host& h, const bytes& img, emu::dongle_model&) {
             h.send(APP_OTA_CMD_OTA_IMAGE_INFO, image_info_payload(img));
             // The next thing to arrive is the answer to a later question.
             EXPECT_EQ(boot_identity_then(h)[3], APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO);
         }},
        {"checksum-error-before-identity",
         [&](hand_host& h, const bytes&, emu::dongle_model&) {
             const bytes bad = boot_identity_then(h);
             EXPECT_EQ(bad[3], APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO);
             // The length byte counts from byte 1 up to the checksum, which therefore sits at
             // index length + 1. The report ID is not part of the sum, hence subspan(1).
             EXPECT_NE(bad[bad[4] + 1u], static_cast<std::uint8_t>(get_check_sum(std::span(bad).subspan(1))));
             // No second question is sent: the one query brings the damaged answer and then the
             // good one.
             const bytes good = h.next();
             EXPECT_EQ(good[good[4] + 1u], static_cast<std::uint8_t>(get_check_sum(std::span(good).subspan(1))));
         }},
        {"error-status",
         [](hand_host& h, const bytes& img, emu::dongle_model& d) {
             const transfer_log log = serve(h, img);
             EXPECT_EQ(log.final_status, 5);
             EXPECT_EQ(log.requests.size(), 2u);
             EXPECT_FALSE(d.outcome().image_intact);
         }},
        {"stray-0x81",
         [](hand_host& h, const bytes& img, emu::dongle_model& d) {
             const transfer_log log = serve(h, img);
             EXPECT_EQ(log.image_answers, 2u) << "the answer, then one before the third request";
             EXPECT_EQ(log.final_status, 1);
             EXPECT_TRUE(d.outcome().image_intact);
         }},
        {"request-past-end",
         [](hand_host& h, const bytes& img, emu::dongle_model& d) {
             const transfer_log log = serve(h, img);
             // The four blocks end at 0x3FF, so 0x400 lies wholly past the image. The order goes
             // on with 0x200 as if nothing had happened.
             EXPECT_EQ(log.requests, (std::vector<std::uint32_t>{0, 0x100, 0x400, 0x200, 0x300}));
             EXPECT_EQ(log.final_status, 1) << "0xFF fill is what the bootloader expects there";
             EXPECT_TRUE(d.outcome().image_intact);
         }},
        {"disconnect-mid-transfer",
         [](hand_host& h, const bytes& img, emu::dongle_model& d) {
             h.send(APP_OTA_CMD_OTA_IMAGE_INFO, image_info_payload(img));
             // Served by hand, because the dongle disappears after the second block and no final
             // status will come to end the exchange.
             for (int block = 0; block < 2; ++block) {
                 bytes r = h.next_valid();
                 // The answer to the image information arrives before the first request and has to
                 // be skipped, or its bytes would be read as an offset.
                 while (r[3] != APP_OTA_CMD_DATA_REQ)
                     r = h.next_valid();
                 for (const auto& p : block_packets(img, le32(r, 5)))
                     h.handle->write(p);
             }
             EXPECT_TRUE(h.handle->disconnected());
             EXPECT_THROW(h.send(APP_OTA_CMD_GET_DEVICE_INFO), hid_error);
             // The dongle is gone from the list as well, not just from the open handle.
             EXPECT_TRUE(h.port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty());
             EXPECT_EQ(d.outcome().blocks_served, 2u);
             EXPECT_FALSE(d.outcome().final_status.has_value());
         }},
        {"malformed-frames",
         [](hand_host& h, const bytes& img, emu::dongle_model&) {
             h.send(APP_OTA_CMD_OTA_IMAGE_INFO, image_info_payload(img));
             EXPECT_EQ(h.next_valid()[3], APP_OTA_CMD_RSP | APP_OTA_CMD_OTA_IMAGE_INFO);
             // next() is needed from here on to see the bad frames in their order: length zero, a
             // length beyond the report, a cut report and a foreign report ID. A whole frame takes
             // length + 2 bytes, for the report ID and the checksum. The real request for block 0
             // comes after them.
             const bytes zero = h.next();
             EXPECT_EQ(zero[4], 0);
             const bytes past = h.next();
             EXPECT_GT(past[4] + 2u, past.size());
             const bytes cut = h.next();
             EXPECT_LT(cut.size(), cut[4] + 2u);
             EXPECT_NE(h.next()[0], APP_OTA_IN_REPORT_ID);
             const bytes request = h.next();
             EXPECT_EQ(request[3], APP_OTA_CMD_DATA_REQ);
             EXPECT_EQ(le32(request, 5), 0u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        start(c.scenario, [](emu::dongle_config& cfg) { cfg.start_mode = emu::dongle_mode::bootloader; });
        ASSERT_TRUE(host->open_boot());
        c.check(*host, image, *dongle);
    }
}

} // namespace
} // namespace zt461k::emu_test
