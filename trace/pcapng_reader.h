// Reads a pcapng capture back: its interfaces and its packets, in file order.
// A capture cut short in its last block gives the blocks before it, and says
// so; anything else that is not pcapng is refused with one line of why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zt461k {

struct pcapng_interface {
    std::uint16_t linktype = 0;
    std::string name; // if_name, or empty
    // if_tsresol: the unit of its packets' timestamps, 10^-n seconds, or
    // 2^-n with bit 7 set; microseconds where the file does not say.
    std::uint8_t tsresol = 6;
};

struct pcapng_packet {
    std::uint32_t interface = 0; // index into pcapng_capture::interfaces, which holds every section's
    std::uint64_t timestamp = 0; // in the interface's units: microseconds unless it says otherwise
    std::vector<std::uint8_t> data;
    std::uint32_t original_length = 0; // on the wire; data holds what was captured of it
    std::string comment;               // the first opt_comment, or empty
};

struct pcapng_capture {
    std::vector<pcapng_interface> interfaces;
    std::vector<pcapng_packet> packets;
    std::string error;      // why the bytes are not a capture; empty when they are
    bool cut_short = false; // the last block ends before its length says
};

pcapng_capture read_pcapng(std::span<const std::uint8_t> bytes);
pcapng_capture read_pcapng_file(const std::filesystem::path& path);

} // namespace zt461k
