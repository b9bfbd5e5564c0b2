// Classic pcap through libpcap, from the file as it reads it, or from memory
// (fmemopen).
#include "capture_file.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <memory>
#include <string>

namespace zt461k::replay {

namespace {

// pcap_close also closes the stream the capture was opened on, so after a successful open nothing
// else may fclose it.
struct pcap_closer {
    void operator()(pcap_t* p) const { pcap_close(p); }
};

// The packets libpcap reads from `stream`, which it closes.
capture_file read_stream(std::FILE* stream)
{
    capture_file file;
    char reason[PCAP_ERRBUF_SIZE] = "";
    // Asking for microseconds makes libpcap scale nanosecond files, so tv_usec below holds
    // microseconds for either kind.
    const std::unique_ptr<pcap_t, pcap_closer> pcap(
        pcap_fopen_offline_with_tstamp_precision(stream, PCAP_TSTAMP_PRECISION_MICRO, reason));
    // A failed open leaves the stream with the caller, hence the fclose here.
    if (!pcap) {
        std::fclose(stream);
        const std::string why = reason;
        file.error = why == "unknown file format" ? "not a capture (neither pcap nor pcapng)"
                                                  : "not a readable pcap capture: " + why;
        return file;
    }
    // For the USB link types the DLT_ value libpcap gives is the file's LINKTYPE_ value.
    const auto link_type = static_cast<std::uint32_t>(pcap_datalink(pcap.get()));
    std::size_t held = 0;
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int got = pcap_next_ex(pcap.get(), &header, &data);
        // For a saved file this code means its end, not a failure.
        if (got == PCAP_ERROR_BREAK)
            break;
        if (got != 1) {
            const std::string why = pcap_geterr(pcap.get());
            // A file cut off inside a record keeps the packets before it and is only flagged;
            // other failures set an error, with the earlier packets still in the result.
            if (why.starts_with("truncated dump file"))
                file.cut_short = true;
            else
                file.error = "bad packet record after packet " + std::to_string(file.packets.size()) + ": " + why;
            break;
        }
        // Counts 16 bytes for the record header plus the captured data, so a 64-byte packet adds
        // 80. The check stands before the copy, so the packet that crosses the limit is never
        // stored.
        held += 16 + header->caplen;
        if (held > max_capture_bytes) {
            file.packets.clear();
            file.error =
                "it is larger than " + std::to_string(max_capture_bytes >> 30) + " GiB, more than the replay reads";
            break;
        }
        capture_packet packet;
        // Taken before the push, so the first packet is number 1.
        packet.number = file.packets.size() + 1;
        packet.link_type = link_type;
        packet.time_us =
            static_cast<std::uint64_t>(header->ts.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(header->ts.tv_usec);
        // libpcap may reuse its buffer at the next read, so the bytes are copied.
        packet.data.assign(data, data + header->caplen);
        packet.original_length = header->len;
        file.packets.push_back(std::move(packet));
    }
    return file;
}

} // namespace

capture_file read_pcap(std::span<const std::uint8_t> bytes)
{
    // Handled before fmemopen, which may refuse a size of zero, so an empty file gets its own
    // message.
    if (bytes.empty()) {
        capture_file file;
        file.error = "not a capture: the file is empty";
        return file;
    }
    // fmemopen only reads through the pointer in mode "rb".
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (stream == nullptr) {
        capture_file file;
        file.error = "cannot be read";
        return file;
    }
    // The stream reads the caller's bytes in place; it is closed before this returns, so they need
    // not outlive the call.
    return read_stream(stream);
}

// The head goes unused: the stream starts at the file's first byte.
capture_file read_pcap_file(const std::filesystem::path& path, std::span<const std::uint8_t>)
{
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        capture_file file;
        file.error = "cannot be read";
        return file;
    }
    return read_stream(stream);
}

} // namespace zt461k::replay
