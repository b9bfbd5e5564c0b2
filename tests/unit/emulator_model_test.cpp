// The emulated dongle driven by hand through its HID backend: a test plays the
// host, writing raw reports and reading what the dongle sends back.
#include "device/emulated_port.h"
#include "emulator/demo_image.h"
#include "emulator/dongle_model.h"
#include "emulator/scenarios.h"
#include "protocol/frame_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zt461k {
namespace {

using namespace std::chrono_literals;
using bytes = std::vector<std::uint8_t>;
namespace status = emu::status;

constexpr std::size_t image_size = 1000; // four blocks, the last one with 24 bytes of fill

// A host that writes what the test tells it and keeps every device report.
class hand_host {
public:
    explicit hand_host(emu::dongle_model& dongle) : port(dongle) {}
    ~hand_host() { handle.reset(); } // its delivery thread uses the inbox

    // Opens the first listed interface with two output reports.
    bool open(std::uint16_t vid, std::uint16_t pid)
    {
        handle.reset();
        for (const auto& info : port.enumerate(vid, pid)) {
            auto h = port.open(info);
            if (h->output_reports().size() == 2) {
                handle = std::move(h);
                break;
            }
        }
        if (handle)
            handle->set_input_callback([this](std::span<const std::uint8_t> r) {
                std::lock_guard lock(mutex_);
                inbox_.emplace_back(r.begin(), r.end());
                arrived_.notify_one();
            });
        return handle != nullptr;
    }
    bool open_app() { return open(0x145f, 0x2f3); }
    bool open_boot() { return open(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID); }

    void send(std::uint8_t command, std::span<const std::uint8_t> payload = {})
    {
        handle->write(build_report(command, payload));
    }

    // The next device report; empty if none comes within a generous limit,
    // which only a broken dongle reaches.
    bytes next()
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, 5s, [this] { return !inbox_.empty(); }))
            return {};
        bytes r = std::move(inbox_.front());
        inbox_.pop_front();
        return r;
    }

    // The next report that carries a frame with a correct checksum, as the
    // tool's receive path would take it.
    bytes next_valid()
    {
        for (bytes r = next(); !r.empty(); r = next())
            if (r[0] == APP_OTA_IN_REPORT_ID && r.size() >= 6 && r[4] >= 4 && r.size() >= r[4] + 2u &&
                r[r[4] + 1u] == static_cast<std::uint8_t>(get_check_sum(std::span(r).subspan(1))))
                return r;
        return {};
    }

    emulated_hid_port port;
    std::unique_ptr<hid_handle> handle;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<bytes> inbox_;
};

std::uint32_t le32(const bytes& r, std::size_t at)
{
    return static_cast<std::uint32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | r[at + 3] << 24);
}

bytes image_info_payload(const bytes& image)
{
    return {image[48], image[49], image[50], image[51], 0x00,      0x80,
            0x00,      0x00,      image[25], image[26], image[27], image[28]};
}

// The five packets the tool sends for the block at `offset`.
std::vector<ota_report> block_packets(const bytes& image, std::uint32_t offset)
{
    std::vector<ota_report> packets;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::uint8_t sub = APP_OTA_PACKET_SUB_OFFSETS[i];
        bytes payload = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                         static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24), sub};
        for (std::size_t k = 0; k < APP_OTA_PACKET_LENGTHS[i]; ++k) {
            const std::size_t at = offset + sub + k;
            payload.push_back(at < image.size() ? image[at] : 0xFF);
        }
        packets.push_back(build_report(APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ, payload));
    }
    return packets;
}

// Changes what the host sends for one block: the packets, or nothing.
using block_edit = std::function<void(std::vector<ota_report>& packets)>;

struct transfer_log {
    std::vector<std::uint32_t> requests;
    std::uint8_t final_status = 0;
    std::size_t image_answers = 0; // validated 0x81 frames seen
};

// Announces the image and serves every request like the tool does, applying
// `edit` to the packets of the request numbered `edited` (from 0).
transfer_log serve(hand_host& host, const bytes& image, std::size_t edited = 0, const block_edit& edit = {})
{
    transfer_log log;
    host.send(APP_OTA_CMD_OTA_IMAGE_INFO, image_info_payload(image));
    for (bytes r = host.next_valid(); !r.empty(); r = host.next_valid()) {
        if (r[3] == (APP_OTA_CMD_RSP | APP_OTA_CMD_OTA_IMAGE_INFO)) {
            ++log.image_answers;
            continue;
        }
        if (r[3] != APP_OTA_CMD_DATA_REQ)
            continue;
        if (r[9] != 0) {
            log.final_status = r[9];
            break;
        }
        const std::uint32_t offset = le32(r, 5);
        auto packets = block_packets(image, offset);
        if (edit && log.requests.size() == edited)
            edit(packets);
        log.requests.push_back(offset);
        for (const auto& p : packets)
            host.handle->write(p);
    }
    return log;
}

void recompute_checksum(ota_report& p)
{
    p[p[4] + 1u] = static_cast<std::uint8_t>(get_check_sum(std::span(p).subspan(1)));
}

struct Dongle : ::testing::Test {
    bytes image = emu::make_demo_image(image_size);

    std::unique_ptr<emu::dongle_model> dongle;
    std::unique_ptr<hand_host> host;

    void start(const std::string& name, const std::function<void(emu::dongle_config&)>& tweak = {})
    {
        emu::dongle_config config = emu::scenario(name, image);
        if (tweak)
            tweak(config);
        host.reset();
        dongle = std::make_unique<emu::dongle_model>(std::move(config));
        host = std::make_unique<hand_host>(*dongle);
    }

    // Application mode: identity query, then the switch command.
    void switch_to_bootloader()
    {
        ASSERT_TRUE(host->open_app());
        host->send(APP_OTA_CMD_ENTER_OTA);
    }
};

std::uint16_t le16(const bytes& r, std::size_t at)
{
    return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8);
}

TEST_F(Dongle, AnswersTheIdentityQueryInBothModesAndSwitchesOnCommand)
{
    start("success", [](emu::dongle_config& c) { c.boot_identity = {0x1234, 0x5678}; });
    ASSERT_TRUE(host->open_app());
    host->send(APP_OTA_CMD_GET_DEVICE_INFO);
    const bytes app = host->next();
    ASSERT_EQ(app.size(), APP_OTA_REPORT_SIZE);
    EXPECT_EQ(app[0], APP_OTA_IN_REPORT_ID);
    EXPECT_EQ(app[3], APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO);
    EXPECT_EQ(le16(app, 5), 0x2f3);
    EXPECT_EQ(le16(app, 7), 0x145f);
    EXPECT_EQ(app[app[4] + 1u], static_cast<std::uint8_t>(get_check_sum(std::span(app).subspan(1))));

    host->send(APP_OTA_CMD_ENTER_OTA);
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
    start("success", [](emu::dongle_config& c) { c.reenumerate_delay = 30ms; });
    switch_to_bootloader();
    EXPECT_TRUE(host->handle->disconnected());
    EXPECT_THROW(host->send(APP_OTA_CMD_GET_DEVICE_INFO), hid_error);
    EXPECT_TRUE(host->port.enumerate(0x145f, 0x2f3).empty());
    EXPECT_EQ(dongle->mode(), emu::dongle_mode::detached);

    const auto due = dongle->next_deadline();
    ASSERT_TRUE(due.has_value());
    std::this_thread::sleep_until(*due);
    EXPECT_EQ(host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).size(), 1u);
    EXPECT_TRUE(host->port.enumerate(0x145f, 0x2f3).empty());
    EXPECT_FALSE(dongle->next_deadline().has_value());
}

TEST_F(Dongle, ABootloaderThatIsSlowToComeBackIsNotListedBeforeItsDelay)
{
    start("success", [](emu::dongle_config& c) { c.reenumerate_delay = 1h; });
    switch_to_bootloader();
    EXPECT_TRUE(host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty());
    EXPECT_FALSE(host->open_boot());
}

TEST_F(Dongle, LateBootloaderIsFoundAtTheThirtyFirstAttempt)
{
    start("late-bootloader");
    switch_to_bootloader();
    int attempts = 1;
    while (host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty() && attempts < 100)
        ++attempts;
    EXPECT_EQ(attempts, 31);
}

TEST_F(Dongle, NoBootloaderAndIgnoredSwitchCommand)
{
    start("no-bootloader");
    switch_to_bootloader();
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty());
    EXPECT_FALSE(dongle->next_deadline().has_value());

    start("ignores-enter-update");
    switch_to_bootloader();
    EXPECT_FALSE(host->handle->disconnected());
    EXPECT_TRUE(host->port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty());
    host->send(APP_OTA_CMD_GET_DEVICE_INFO); // still the application, still answering
    EXPECT_EQ(host->next_valid()[3], APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO);
}

TEST_F(Dongle, AHealthyTransferServesEveryBlockAndEndsWithSuccess)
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

TEST_F(Dongle, RequestOrders)
{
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
             for (std::size_t i = 0; i < r.size(); ++i)
                 if (std::find(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(i), r[i]) ==
                     r.begin() + static_cast<std::ptrdiff_t>(i))
                     firsts.push_back(r[i]);
             EXPECT_EQ(firsts, sequential);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + ": " + c.why);
        start(c.scenario, [](emu::dongle_config& cfg) { cfg.start_mode = emu::dongle_mode::bootloader; });
        ASSERT_TRUE(host->open_boot());
        const transfer_log log = serve(*host, image);
        c.check(log.requests);
        EXPECT_EQ(log.final_status, 1);
        EXPECT_TRUE(dongle->outcome().image_intact);
    }
}

TEST_F(Dongle, ThePlanIsTheSameForTheSameSeedAndAnExplicitPlanIsFollowed)
{
    image = emu::make_demo_image(20 * 256);
    const auto requests = [&](std::uint32_t seed) {
        start("random-order", [seed](emu::dongle_config& c) {
            c.seed = seed;
            c.start_mode = emu::dongle_mode::bootloader;
        });
        EXPECT_TRUE(host->open_boot());
        return serve(*host, image).requests;
    };
    EXPECT_EQ(requests(7), requests(7));
    EXPECT_NE(requests(7), requests(8));

    image = emu::make_demo_image(image_size);
    start("already-in-bootloader", [](emu::dongle_config& c) { c.request_plan = {0x200, 0, 0x300}; });
    ASSERT_TRUE(host->open_boot());
    const transfer_log log = serve(*host, image);
    EXPECT_EQ(log.requests, (std::vector<std::uint32_t>{0x200, 0, 0x300}));
    EXPECT_EQ(log.final_status, status::INCOMPLETE) << "block 0x100 was never asked for";
    EXPECT_FALSE(dongle->outcome().image_intact);
}

// A wrong host must never be told that the update succeeded.
TEST_F(Dongle, CatchesAWrongHost)
{
    struct wrong_host {
        const char* what;
        std::size_t request; // which request's packets are edited
        block_edit edit;
        std::uint8_t expected;
    };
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
             p[2][20] ^= 0x01;
             recompute_checksum(p[2]);
         },
         status::DATA_MISMATCH},
        {"a wrong checksum", 0, [](auto& p) { p[4][58] ^= 0x40; }, status::CHECKSUM},
        {"the block offset of another block", 1,
         [](auto& p) {
             p[0][6] = 0x02;
             recompute_checksum(p[0]);
         },
         status::BLOCK_OFFSET},
        {"52 bytes in the last packet", 0,
         [&](auto& p) {
             bytes payload(p[4].begin() + 5, p[4].begin() + 5 + 5 + 48);
             payload.resize(5 + 52, 0xFF);
             p[4] = build_report(APP_OTA_CMD_RSP | APP_OTA_CMD_DATA_REQ, payload);
         },
         status::PACKET_LENGTH},
        {"zeros instead of 0xFF past the end of the file", 3,
         [](auto& p) {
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
        EXPECT_EQ(log.requests.size(), c.request + 1) << "the transfer ends at the faulty block";
        const auto outcome = dongle->outcome();
        EXPECT_EQ(outcome.final_status, c.expected);
        EXPECT_FALSE(outcome.image_intact);
        EXPECT_EQ(outcome.blocks_served, c.request);
    }
}

TEST_F(Dongle, ChecksTheImageInformationByteByByte)
{
    struct info_case {
        const char* what;
        std::size_t byte; // payload byte to change
        std::uint8_t expected;
    };
    const std::vector<info_case> cases = {{"size field", 2, status::SIZE_MISMATCH},
                                          {"fixed field", 5, status::FIXED_MISMATCH},
                                          {"product ID", 8, status::IDENTITY_MISMATCH},
                                          {"vendor ID", 11, status::IDENTITY_MISMATCH}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start("already-in-bootloader");
        ASSERT_TRUE(host->open_boot());
        bytes payload = image_info_payload(image);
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
    longer.push_back(0);
    host->send(APP_OTA_CMD_OTA_IMAGE_INFO, longer);
    EXPECT_EQ(host->next_valid()[5], status::INFO_LENGTH);
}

TEST_F(Dongle, FaultsOnDemand)
{
    struct fault_case {
        const char* scenario;
        std::function<void(hand_host&, const bytes&, emu::dongle_model&)> check;
    };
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
             EXPECT_NE(bad[bad[4] + 1u], static_cast<std::uint8_t>(get_check_sum(std::span(bad).subspan(1))));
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
             EXPECT_EQ(log.requests, (std::vector<std::uint32_t>{0, 0x100, 0x400, 0x200, 0x300}));
             EXPECT_EQ(log.final_status, 1) << "0xFF fill is what the bootloader expects there";
             EXPECT_TRUE(d.outcome().image_intact);
         }},
        {"disconnect-mid-transfer",
         [](hand_host& h, const bytes& img, emu::dongle_model& d) {
             h.send(APP_OTA_CMD_OTA_IMAGE_INFO, image_info_payload(img));
             for (int block = 0; block < 2; ++block) {
                 bytes r = h.next_valid();
                 while (r[3] != APP_OTA_CMD_DATA_REQ)
                     r = h.next_valid();
                 for (const auto& p : block_packets(img, le32(r, 5)))
                     h.handle->write(p);
             }
             EXPECT_TRUE(h.handle->disconnected());
             EXPECT_THROW(h.send(APP_OTA_CMD_GET_DEVICE_INFO), hid_error);
             EXPECT_TRUE(h.port.enumerate(APP_OTA_BOOT_VID, APP_OTA_BOOT_PID).empty());
             EXPECT_EQ(d.outcome().blocks_served, 2u);
             EXPECT_FALSE(d.outcome().final_status.has_value());
         }},
        {"malformed-frames",
         [](hand_host& h, const bytes& img, emu::dongle_model&) {
             h.send(APP_OTA_CMD_OTA_IMAGE_INFO, image_info_payload(img));
             EXPECT_EQ(h.next_valid()[3], APP_OTA_CMD_RSP | APP_OTA_CMD_OTA_IMAGE_INFO);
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
    const auto listed = host->port.enumerate(0x145f, 0x2f3);
    ASSERT_EQ(listed.size(), 2u);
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
    ASSERT_EQ(log.size(), 4u);
    const ota_report m1 = build_report(APP_OTA_CMD_GET_DEVICE_INFO, {});
    const ota_report m2 = build_report(APP_OTA_CMD_ENTER_OTA, {});
    const struct {
        emu::dongle_mode mode;
        std::size_t index;
        const ota_report& report;
    } expected[] = {{emu::dongle_mode::application, 0, m1},
                    {emu::dongle_mode::application, 1, m1},
                    {emu::dongle_mode::application, 1, m2},
                    {emu::dongle_mode::bootloader, 1, m1}};
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].mode, expected[i].mode);
        EXPECT_EQ(log[i].interface_index, expected[i].index);
        EXPECT_EQ(log[i].size, APP_OTA_REPORT_SIZE);
        EXPECT_EQ(log[i].data, expected[i].report);
    }
    EXPECT_FALSE(decoy_answered);
    EXPECT_EQ(dongle->outcome().ignored_reports, 0u);
}

} // namespace
} // namespace zt461k
