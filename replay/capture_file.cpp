#include "capture_file.h"

#include "pcapng_reader.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <system_error>

namespace zt461k::replay {

namespace {

namespace fs = std::filesystem;

// A timestamp in the unit `tsresol` names, in microseconds; 0 for a unit the
// file cannot mean (more than 19 decimal places). A time past what 64 bits of
// microseconds hold is the largest they hold.
std::uint64_t microseconds(std::uint64_t timestamp, std::uint8_t tsresol)
{
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const unsigned places = tsresol & 0x7Fu;
    if ((tsresol & 0x80u) != 0) { // 2^-places seconds
        if (places >= 64)
            return 0;
        const std::uint64_t whole = timestamp >> places;
        const std::uint64_t part = timestamp & ((std::uint64_t{1} << places) - 1);
        if (whole > most / 1'000'000 - 1)
            return most;
        return whole * 1'000'000 + static_cast<std::uint64_t>(static_cast<double>(part) * 1e6 /
                                                              static_cast<double>(std::uint64_t{1} << places));
    }
    if (places > 19)
        return 0;
    std::uint64_t scale = 1;
    for (unsigned i = 0; i < (places > 6 ? places - 6 : 6 - places); ++i)
        scale *= 10;
    if (places >= 6)
        return timestamp / scale;
    return timestamp > most / scale ? most : timestamp * scale;
}

capture_file from_pcapng(const pcapng_capture& read)
{
    capture_file file;
    file.error = read.error;
    file.cut_short = read.cut_short;
    if (!file.error.empty())
        return file;
    for (const pcapng_packet& p : read.packets) {
        const pcapng_interface& on = read.interfaces[p.interface];
        capture_packet packet;
        packet.number = file.packets.size() + 1;
        packet.link_type = on.linktype;
        packet.time_us = microseconds(p.timestamp, on.tsresol);
        packet.data = p.data;
        packet.original_length = p.original_length;
        packet.comment = p.comment;
        file.packets.push_back(std::move(packet));
    }
    return file;
}

constexpr std::uint32_t pcapng_section_header = 0x0A0D0D0A;
constexpr std::uint32_t pcapng_byte_order_magic = 0x1A2B3C4D;

bool is_pcapng(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4 && bytes[0] == 0x0A && bytes[1] == 0x0D && bytes[2] == 0x0D && bytes[3] == 0x0A;
}

bool is_pcap(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4)
        return false;
    const std::uint32_t magic = static_cast<std::uint32_t>(bytes[0]) << 24 |
                                static_cast<std::uint32_t>(bytes[1]) << 16 | static_cast<std::uint32_t>(bytes[2]) << 8 |
                                bytes[3];
    return magic == 0xA1B2C3D4 || magic == 0xD4C3B2A1 || magic == 0xA1B23C4D || magic == 0x4D3CB2A1;
}

std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t at, bool big_endian)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = v << 8 | bytes[at + (big_endian ? i : 3 - i)];
    return v;
}

// Reads from `in` onto the end of `bytes` until it holds `size` bytes, the
// file ends, or a read fails; a little at a time, so that what is kept is
// only what the file held.
bool fill(std::ifstream& in, std::vector<std::uint8_t>& bytes, std::size_t size)
{
    constexpr std::size_t piece = std::size_t{1} << 20;
    while (bytes.size() < size) {
        const std::size_t before = bytes.size();
        const std::size_t want = std::min(piece, size - before);
        bytes.resize(before + want);
        in.read(reinterpret_cast<char*>(bytes.data() + before), static_cast<std::streamsize>(want));
        bytes.resize(before + static_cast<std::size_t>(in.gcount()));
        if (bytes.size() < before + want)
            return false;
    }
    return true;
}

capture_file failure(std::string why)
{
    capture_file file;
    file.error = std::move(why);
    return file;
}

// The blocks of a pcapng file, one after another: reading ends at the first
// that cannot be one (the reader then says why), at the end of the file, or
// at the size the replay reads at most.
capture_file read_pcapng_stream(std::ifstream& in, std::vector<std::uint8_t> bytes)
{
    bool big_endian = false;
    std::size_t at = 0;
    for (;;) {
        if (!fill(in, bytes, at + 12))
            break;
        const std::uint32_t type = u32(bytes, at, false);
        if (type == pcapng_section_header)
            big_endian = u32(bytes, at + 8, false) != pcapng_byte_order_magic;
        const std::uint32_t length = u32(bytes, at + 4, big_endian);
        if (length < 12 || length % 4 != 0)
            break;
        // A block is read as far as the file holds it, and no further than
        // the most the replay reads.
        const std::size_t end = at + length;
        if (!fill(in, bytes, std::min(end, max_capture_bytes + 1)))
            break;
        if (end > max_capture_bytes)
            return failure("it is larger than " + std::to_string(max_capture_bytes >> 30) +
                           " GiB, more than the replay reads");
        at += length;
    }
    if (in.bad())
        return failure("cannot be read: a read failed after byte " + std::to_string(bytes.size()));
    return from_pcapng(read_pcapng(bytes));
}

} // namespace

capture_file read_capture(std::span<const std::uint8_t> bytes)
{
    if (is_pcapng(bytes))
        return from_pcapng(read_pcapng(bytes));
    return read_pcap(bytes);
}

capture_file read_capture_file(const std::filesystem::path& path)
{
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    if (ec)
        return failure("cannot be read: " + ec.message());
    if (type == fs::file_type::directory)
        return failure("cannot be read: it is a folder");
    // Opening a FIFO waits for its writer; the replay takes files.
    if (type == fs::file_type::fifo || type == fs::file_type::socket)
        return failure("cannot be read: it is a FIFO or a socket, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return failure("cannot be read");
    std::vector<std::uint8_t> bytes;
    fill(in, bytes, 4);
    if (in.bad())
        return failure("cannot be read: its first bytes could not be read");
    if (is_pcapng(bytes))
        return read_pcapng_stream(in, std::move(bytes));
    if (is_pcap(bytes)) {
        in.close();
        return read_pcap_file(path, bytes);
    }
    return read_pcap(bytes); // says why it is neither
}

} // namespace zt461k::replay
