#include "capture_file.h"

#include "pcapng_reader.h"

#include <fstream>
#include <iterator>

namespace zt461k::replay {

namespace {

// A timestamp in the unit `tsresol` names, in microseconds; 0 for a unit the
// file cannot mean (more than 19 decimal places).
std::uint64_t microseconds(std::uint64_t timestamp, std::uint8_t tsresol)
{
    const unsigned places = tsresol & 0x7Fu;
    if ((tsresol & 0x80u) != 0) { // 2^-places seconds
        if (places >= 64)
            return 0;
        const std::uint64_t whole = timestamp >> places;
        const std::uint64_t part = timestamp & ((std::uint64_t{1} << places) - 1);
        return whole * 1'000'000 + static_cast<std::uint64_t>(static_cast<double>(part) * 1e6 /
                                                              static_cast<double>(std::uint64_t{1} << places));
    }
    if (places > 19)
        return 0;
    std::uint64_t scale = 1;
    for (unsigned i = 0; i < (places > 6 ? places - 6 : 6 - places); ++i)
        scale *= 10;
    return places >= 6 ? timestamp / scale : timestamp * scale;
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

bool is_pcapng(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4 && bytes[0] == 0x0A && bytes[1] == 0x0D && bytes[2] == 0x0D && bytes[3] == 0x0A;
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
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        capture_file file;
        file.error = "cannot be read";
        return file;
    }
    return read_capture(bytes);
}

} // namespace zt461k::replay
