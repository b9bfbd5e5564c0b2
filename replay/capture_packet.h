// One packet of a capture file (pcap or pcapng), as the file holds it: the
// link-layer header included, which the replay parses itself.
#pragma once

#include "recorded_session.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zt461k::replay {

struct capture_packet {
    std::size_t number = 0;         // 1 for the file's first packet, as Wireshark numbers them
    std::uint32_t link_type = 0;    // the packet's interface's LINKTYPE_ value
    std::uint64_t time_us = 0;      // microseconds since the epoch
    std::vector<std::uint8_t> data; // as captured (the captured length, which may be less than the original)
    std::uint32_t original_length = 0;
    std::string comment; // pcapng opt_comment, or empty
};

// A session read from packets, or one line of why it cannot be.
struct session_reading {
    recorded_session session;
    std::string error; // empty when the session is whole
};

} // namespace zt461k::replay
