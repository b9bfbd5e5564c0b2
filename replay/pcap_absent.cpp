// A build without libpcap (the Windows build) reads pcapng alone.
#include "capture_file.h"

namespace zt461k::replay {

// Returns an error and no packets whatever the input; the leading bytes only choose the message.
// The patterns are pcap's microsecond and nanosecond magic numbers, each in both byte orders.
capture_file read_pcap(std::span<const std::uint8_t> bytes)
{
    capture_file file;
    // The length test comes first, so shorter input is not indexed.
    const bool pcap = bytes.size() >= 4 && ((bytes[0] == 0xD4 && bytes[1] == 0xC3 && bytes[2] == 0xB2) ||
                                            (bytes[1] == 0xB2 && bytes[2] == 0xC3 && bytes[3] == 0xD4) ||
                                            (bytes[0] == 0x4D && bytes[1] == 0x3C && bytes[2] == 0xB2) ||
                                            (bytes[1] == 0xB2 && bytes[2] == 0x3C && bytes[3] == 0x4D));
    file.error = pcap ? "a pcap capture, which this build does not read: save it as pcapng in Wireshark"
                      : "not a capture (neither pcap nor pcapng)";
    return file;
}

capture_file read_pcap_file(const std::filesystem::path&, std::span<const std::uint8_t> head)
{
    // The head alone settles the message, so the file is not opened.
    return read_pcap(head);
}

} // namespace zt461k::replay
