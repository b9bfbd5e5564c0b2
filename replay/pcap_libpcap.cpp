// Classic pcap through libpcap. It takes the file from memory (fmemopen), so
// that what is read is the same bytes the pcapng reader would have had.
#include "capture_file.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <memory>
#include <string>

namespace zt461k::replay {

namespace {

struct pcap_closer {
    void operator()(pcap_t* p) const { pcap_close(p); }
};

} // namespace

capture_file read_pcap(std::span<const std::uint8_t> bytes)
{
    capture_file file;
    if (bytes.empty()) {
        file.error = "not a capture: the file is empty";
        return file;
    }
    // fmemopen only reads through the pointer in mode "rb".
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (stream == nullptr) {
        file.error = "cannot be read";
        return file;
    }
    char reason[PCAP_ERRBUF_SIZE] = "";
    const std::unique_ptr<pcap_t, pcap_closer> pcap(
        pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_MICRO, reason));
    if (!pcap) {
        std::fclose(stream);
        const std::string why = reason;
        file.error = why == "unknown file format" ? "not a capture (neither pcap nor pcapng)"
                                                  : "not a readable pcap capture: " + why;
        return file;
    }
    // For the USB link types the DLT_ value libpcap gives is the file's LINKTYPE_ value.
    const auto link_type = static_cast<std::uint32_t>(pcap_datalink(pcap.get()));
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int got = pcap_next_ex(pcap.get(), &header, &data);
        if (got == PCAP_ERROR_BREAK)
            break;
        if (got != 1) {
            const std::string why = pcap_geterr(pcap.get());
            if (why.starts_with("truncated dump file"))
                file.cut_short = true;
            else
                file.error = "bad packet record after packet " + std::to_string(file.packets.size()) + ": " + why;
            break;
        }
        capture_packet packet;
        packet.number = file.packets.size() + 1;
        packet.link_type = link_type;
        packet.time_us =
            static_cast<std::uint64_t>(header->ts.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(header->ts.tv_usec);
        packet.data.assign(data, data + header->caplen);
        packet.original_length = header->len;
        file.packets.push_back(std::move(packet));
    }
    return file;
}

} // namespace zt461k::replay
