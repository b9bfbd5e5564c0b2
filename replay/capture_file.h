// A capture file read into its packets: pcapng with the project's own reader
// (libpcap 1.10 refuses a pcapng file whose interfaces have different link
// types, and the tool's traces have two), classic pcap (tcpdump's usbmon
// captures) with libpcap where the build has it.
#pragma once

#include "capture_packet.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zt461k::replay {

struct capture_file {
    std::vector<capture_packet> packets;
    std::string error; // one line of why the bytes are not a capture; empty when they are
    // The file ends inside a packet: `packets` holds those before it.
    bool cut_short = false;
};

capture_file read_capture(std::span<const std::uint8_t> bytes);
capture_file read_capture_file(const std::filesystem::path& path);

// The classic pcap file in `bytes`, read with libpcap; the error says so in a
// build without it.
capture_file read_pcap(std::span<const std::uint8_t> bytes);

} // namespace zt461k::replay
