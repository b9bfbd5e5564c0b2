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

// The most of a file the replay reads: a trace of hours is a few hundred MB.
inline constexpr std::size_t max_capture_bytes = std::size_t{1} << 30;

capture_file read_capture(std::span<const std::uint8_t> bytes);
// Reads the file as a stream, a block at a time, so that memory follows what
// it holds; a folder, a FIFO, a read error or a file past max_capture_bytes is
// refused with one line of why.
capture_file read_capture_file(const std::filesystem::path& path);

// The classic pcap file in `bytes`, read with libpcap; the error says so in a
// build without it.
capture_file read_pcap(std::span<const std::uint8_t> bytes);
// The classic pcap file at `path`, read by libpcap as it goes; `head` is its
// first bytes, which say why in a build without it.
capture_file read_pcap_file(const std::filesystem::path& path, std::span<const std::uint8_t> head);

} // namespace zt461k::replay
