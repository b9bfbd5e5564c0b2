// Whatever file --replay is given, it is read within bounds: a read error or
// a file that is no capture is one line of why, memory follows what the file
// holds, each pcapng section's interfaces are its own, and a time at the end
// of 64 bits is played without overflow.
#include "capture_file.h"
#include "capture_session.h"
#include "replay_port.h"
#include "sim_options.h"
#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zt461k {
namespace {

namespace fs = std::filesystem;

// pcapng blocks, little-endian.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Lowest byte first whatever the machine's own order: 0x1A2B3C4D goes out as 4D 3C 2B 1A.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Wraps a body as type, length, body, length. The body comes by value because it is padded with
// zeros to a multiple of four. The length counts the padding and the 12 bytes of type and two
// lengths, so a 16-byte body gives 28, written the same at both ends.
void block(std::vector<std::uint8_t>& out, std::uint32_t type, std::vector<std::uint8_t> body)
{
    body.resize((body.size() + 3) / 4 * 4);
    put32(out, type);
    put32(out, static_cast<std::uint32_t>(body.size() + 12));
    out.insert(out.end(), body.begin(), body.end());
    put32(out, static_cast<std::uint32_t>(body.size() + 12));
}

void section(std::vector<std::uint8_t>& out)
{
    std::vector<std::uint8_t> body;
    put32(body, 0x1A2B3C4D);
    // One 32-bit write covers two 16-bit fields: the low half is major 1, the high half minor 0.
    put32(body, 1); // version 1.0
    put32(body, 0xFFFFFFFF);
    put32(body, 0xFFFFFFFF); // section length unknown
    block(out, 0x0A0D0D0A, body);
}

// Interfaces carry no number of their own: a packet refers to them by their position in the
// section, from 0, so the order of these calls matters. The link type is widened to 32 bits, which
// leaves the reserved upper half zero. With no time resolution option, packet times count
// microseconds.
void interface_block(std::vector<std::uint8_t>& out, std::uint16_t link_type)
{
    std::vector<std::uint8_t> body;
    put32(body, link_type);
    put32(body, 65535);
    block(out, 1, body);
}

void packet_block(std::vector<std::uint8_t>& out, std::uint32_t interface, std::uint64_t time)
{
    std::vector<std::uint8_t> body;
    put32(body, interface);
    // The time is split into two words, the high one first, though each word is itself
    // little-endian.
    put32(body, static_cast<std::uint32_t>(time >> 32));
    put32(body, static_cast<std::uint32_t>(time));
    // Captured length, then original length; both are 4, for the single data word below.
    put32(body, 4);
    put32(body, 4);
    put32(body, 0x01020304);
    block(out, 6, body);
}

// Reserves a name and removes whatever is there at the end; creating the file or folder is left to
// the test. The removal reports failure through ec rather than throwing from a destructor, and a
// name that was not used does no harm.
struct temp_file {
    fs::path path = fs::temp_directory_path() / testing::unique_name("zt461k-replay-input");
    ~temp_file()
    {
        std::error_code ec;
        fs::remove(path, ec);
    }
    void write(const std::vector<std::uint8_t>& bytes) const
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST(ReplayInput, AFileThatCannotBeReadIsOneLineAndNeverReadPastWhatItHolds)
{
    const temp_file sparse;
    {
        // The temporary stream closes at the end of this statement, so the byte is on file before
        // the resize. The rest reads as zeros, and takes no disk space where the file system keeps
        // holes.
        std::ofstream(sparse.path, std::ios::binary).put('\0');
        fs::resize_file(sparse.path, std::uintmax_t{500} << 20);
    }
    // A pcapng whose one block says it is 4 GB long: what the file holds is
    // read, and it is cut short there.
    const temp_file claims;
    {
        std::vector<std::uint8_t> bytes;
        section(bytes);
        // A packet block's type and a length of 4294967280, followed by only 100 bytes. A reader
        // that reserved memory by the stated length would ask for nearly 4 GB.
        put32(bytes, 6);
        put32(bytes, 0xFFFFFFF0);
        bytes.resize(bytes.size() + 100);
        claims.write(bytes);
    }
    struct file_case {
        std::string what;
        fs::path path;
        std::string error;
    };
    // An empty error means the file is accepted as a capture. The block that claims too much is
    // such a case: a cut-off file is no error, it just yields no packets here.
    std::vector<file_case> cases = {
        {"a folder", fs::temp_directory_path(), "cannot be read: it is a folder"},
        {"a sparse file of 500 MB", sparse.path, "not a capture (neither pcap nor pcapng)"},
        {"a block longer than the file", claims.path, ""},
    };
#ifndef _WIN32
    // A plain open of a FIFO for reading waits for a writer, and none comes, so a reader that did
    // not check the kind of file first could hang this test instead of failing it.
    const temp_file fifo;
    ASSERT_EQ(mkfifo(fifo.path.c_str(), 0600), 0);
    cases.push_back({"a FIFO, which no one writes", fifo.path, "cannot be read: it is a FIFO or a socket, not a file"});
    cases.push_back({"a device that never ends", "/dev/zero", "not a capture (neither pcap nor pcapng)"});
#endif
#ifdef __linux__
    // This file opens normally, but a read at offset 0 fails because address 0 is not mapped. It
    // reaches the read error that comes after a successful open.
    cases.push_back({"a read error", "/proc/self/mem", "cannot be read: its first bytes could not be read"});
#endif
    for (const file_case& c : cases) {
        const replay::capture_file file = replay::read_capture_file(c.path);
        EXPECT_EQ(file.error, c.error) << c.what;
        EXPECT_TRUE(file.packets.empty()) << c.what;
    }
    EXPECT_TRUE(replay::read_capture_file(claims.path).cut_short);
}

// The four link types differ, so a wrong lookup shows which table was used: numbering carried over
// from the first section would give 249 for the second packet, and the second section's table
// would give 220 for the first.
TEST(ReplayInput, EachSectionOfAPcapngHasItsOwnInterfaces)
{
    std::vector<std::uint8_t> bytes;
    section(bytes);
    interface_block(bytes, 249);
    interface_block(bytes, 252);
    packet_block(bytes, 1, 10);
    section(bytes);
    interface_block(bytes, 189);
    interface_block(bytes, 220);
    packet_block(bytes, 0, 20);
    const replay::capture_file file = replay::read_capture(bytes);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.packets.size(), 2u);
    EXPECT_EQ(file.packets[0].link_type, 252u) << "the first section's interface 1, not the second's";
    EXPECT_EQ(file.packets[1].link_type, 189u) << "the second section's interface 0";

    // An interface that only an earlier section has is none of this one's.
    std::vector<std::uint8_t> stale;
    // Index 1 exists in the first section only. A table not emptied at the new section would find
    // 252 there and accept the packet.
    section(stale);
    interface_block(stale, 249);
    interface_block(stale, 252);
    section(stale);
    interface_block(stale, 189);
    packet_block(stale, 1, 20);
    EXPECT_NE(replay::read_capture(stale).error, "");
}

TEST(ReplayInput, TimesAtTheEndOfSixtyFourBitsArePlayedWithoutOverflow)
{
    replay::recorded_session s;
    replay::recorded_device d;
    d.vendor_id = 0x145f;
    d.product_id = 0x2f3;
    replay::recorded_interface i;
    i.number = 0;
    i.output_reports = {0x01, 0x4f};
    d.interfaces.push_back(i);
    s.devices.push_back(d);
    // The arrival at 0 puts the dongle in place; the two reports are due at 2^63 and 2^64 - 1
    // microseconds. Cast to a signed 64-bit number, these turn negative, the last one to -1, and
    // would look overdue. An arrival belongs to the whole device, hence interface -1 and no
    // report.
    for (const std::uint64_t time : {std::uint64_t{0}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
        replay::session_record r;
        r.kind = time == 0 ? replay::record_kind::arrival : replay::record_kind::device_to_host;
        r.time_us = time;
        r.report = time == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{0x24, 1, 0, 0x80};
        r.interface = time == 0 ? -1 : 0;
        s.records.push_back(r);
    }
    replay::replay_port port(std::move(s));
    const auto listed = port.enumerate(0x145f, 0x2f3);
    ASSERT_EQ(listed.size(), 1u);
    const auto handle = port.open(listed[0]);
    int delivered = 0;
    handle->set_input_callback([&delivered](std::span<const std::uint8_t>) { ++delivered; });
    // Gives a report wrongly taken as due some time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delivered, 0) << "due in thousands of years";
}

TEST(ReplayOptions, TheEmulatedDonglesOptionsAndTheReplayedFileAsOutputAreUsageErrors)
{
    struct option_case {
        std::vector<std::string_view> args;
        std::string error; // empty: none
    };
    // The option is refused on either side of --replay, as the --scenario case shows. Outputs are
    // refused only where they name the replayed file, so out.pcapng passes while ./in.pcapng,
    // another spelling of the same path, does not.
    const std::vector<option_case> cases = {
        {{"--replay", "in.pcapng"}, ""},
        {{"--replay", "in.pcapng", "--image-size", "6000"}, ""},
        {{"--replay", "in.pcapng", "--trace", "out.pcapng"}, ""},
        {{"--replay", "in.pcapng", "--dongles", "2"}, "argument --dongles: not allowed with argument --replay"},
        {{"--scenario", "error-status", "--replay", "in.pcapng"},
         "argument --scenario: not allowed with argument --replay"},
        {{"--replay", "in.pcapng", "--link", "instant"}, "argument --link: not allowed with argument --replay"},
        {{"--replay", "in.pcapng", "--seed", "3"}, "argument --seed: not allowed with argument --replay"},
        {{"--replay", "in.pcapng", "--pull-after-ms", "5"},
         "argument --pull-after-ms: not allowed with argument --replay"},
        {{"--replay", "in.pcapng", "--locations", "linux"}, "argument --locations: not allowed with argument --replay"},
        {{"--replay", "in.pcapng", "--reenumerate-delay-ms", "0"},
         "argument --reenumerate-delay-ms: not allowed with argument --replay"},
        {{"--replay", "in.pcapng", "--trace", "in.pcapng"}, "argument --trace: names the replayed file"},
        {{"--replay", "in.pcapng", "--report", "in.pcapng"}, "argument --report: names the replayed file"},
        {{"--replay", "in.pcapng", "--log", "in.pcapng"}, "argument --log: names the replayed file"},
        {{"--replay", "in.pcapng", "--trace", "./in.pcapng"}, "argument --trace: names the replayed file"},
    };
    // The cases use bare relative names, so the test works in a folder of its own and keeps the
    // old one to return to. The checks in the loop are EXPECT, which carry on after a failure, so
    // the way back below is still reached.
    const fs::path here = fs::current_path();
    const temp_file folder;
    fs::create_directory(folder.path);
    fs::current_path(folder.path);
    std::ofstream("in.pcapng").put('x');
    for (const option_case& c : cases) {
        const emu::sim_command_line cl = emu::parse_sim_command_line(c.args);
        const bool usage = cl.tool.result == command_line::outcome::usage_error;
        EXPECT_EQ(usage, !c.error.empty()) << c.args.back();
        // The parser's error text is compared only after a usage error; otherwise an empty string
        // stands in, to match the cases that expect none.
        EXPECT_EQ(usage ? cl.tool.error : std::string(), c.error) << c.args.back();
    }
    // Leave the folder before removing it, as some systems refuse to remove a current directory.
    // remove_all is needed because temp_file's own removal takes only an empty folder; its
    // destructor then finds nothing left.
    fs::current_path(here);
    fs::remove_all(folder.path);
}

} // namespace
} // namespace zt461k
