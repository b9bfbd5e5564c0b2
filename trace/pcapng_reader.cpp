/*
 * Walks a pcapng capture held in memory block by block, and collects interfaces and enhanced
 * packets while skipping other block types. Each section header sets the byte order and the first
 * interface number for the blocks after it, so the walk has to go front to back. read_pcapng
 * checks a block's size and both its lengths before read_interface or read_packet look inside, and
 * those helpers rely on that. On an error or a cut, the blocks already collected stay in the
 * result.
 */
#include "pcapng_reader.h"

#include "pcapng_format.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace zt461k {

namespace {

using namespace pcapng;

// Reads unsigned integers in the section's byte order, whatever the host's. It does no bounds
// check, so callers must know that the bytes at `at` exist.
class block_reader {
public:
    block_reader(std::span<const std::uint8_t> bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}

    std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }

private:
    std::uint64_t get(std::size_t at, int n) const
    {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            // Takes the most significant byte first: the bytes 01 02 give 0x0201 in a
            // little-endian section and 0x0102 in a swapped one.
            const std::uint8_t b = bytes_[at + static_cast<std::size_t>(swapped_ ? i : n - 1 - i)];
            v = v << 8 | b;
        }
        return v;
    }

    std::span<const std::uint8_t> bytes_;
    bool swapped_; // big-endian section
};

// The options from `at` to `end`: the first comment, the interface name.
void read_options(const block_reader& r, std::span<const std::uint8_t> bytes, std::size_t at, std::size_t end,
                  std::uint16_t wanted, std::string& into)
{
    while (at + 4 <= end) {
        const std::uint16_t code = r.u16(at);
        const std::uint16_t length = r.u16(at + 2);
        at += 4;
        // The end marker or a value that overruns the block stops the reading quietly; what was
        // found before it is kept.
        if (code == 0 || at + length > end)
            return;
        if (code == wanted && into.empty())
            into.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
        // Values are padded to four bytes, which the length leaves out: a length of 5 moves on by
        // 8.
        at += (length + 3u) / 4 * 4;
    }
}

// The interface an interface description block from `body` to `end` describes.
pcapng_interface read_interface(const block_reader& r, std::span<const std::uint8_t> bytes, std::size_t body,
                                std::size_t end)
{
    pcapng_interface i;
    i.linktype = r.u16(body);
    // The options follow 8 fixed bytes: link type, reserved field and snapshot length.
    read_options(r, bytes, body + 8, end, 2, i.name);
    std::string tsresol;
    read_options(r, bytes, body + 8, end, 9, tsresol);
    if (!tsresol.empty())
        i.tsresol = static_cast<std::uint8_t>(tsresol[0]);
    return i;
}

// The packet of an enhanced packet block from `body` to `end`, its interface
// numbered among all the capture's; none if its data overruns the block or
// its interface is not one of its section's, which starts at `section_start`
// of the `interfaces` read so far.
std::optional<pcapng_packet> read_packet(const block_reader& r, std::span<const std::uint8_t> bytes, std::size_t body,
                                         std::size_t end, std::size_t section_start, std::size_t interfaces)
{
    pcapng_packet p;
    p.interface = r.u32(body);
    // The high half comes first in either byte order; only the bytes within each half are swapped.
    p.timestamp = static_cast<std::uint64_t>(r.u32(body + 4)) << 32 | r.u32(body + 8);
    const std::uint32_t captured = r.u32(body + 12);
    p.original_length = r.u32(body + 16);
    // Neither subtraction can wrap: the caller has checked for 20 body bytes, and section_start
    // never exceeds the interface count.
    if (captured > end - body - 20 || p.interface >= interfaces - section_start)
        return std::nullopt;
    // If the section starts at interface 2, its interface 1 becomes 3 in the capture's list.
    p.interface += static_cast<std::uint32_t>(section_start);
    p.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body + 20),
                  bytes.begin() + static_cast<std::ptrdiff_t>(body + 20 + captured));
    // The options start after the padded data. The body is a multiple of four bytes long, so
    // rounding up cannot pass `end`.
    read_options(r, bytes, body + 20 + (captured + 3u) / 4 * 4, end, 1, p.comment);
    return p;
}

} // namespace

pcapng_capture read_pcapng(std::span<const std::uint8_t> bytes)
{
    pcapng_capture capture;
    // 12 bytes are the smallest block: type, length and the repeated length. The section header's
    // type reads the same in both byte orders, so it can be tested before the order is known.
    if (bytes.size() < 12 || block_reader(bytes, false).u32(0) != section_header_block) {
        capture.error = "not a pcapng capture";
        return capture;
    }
    bool swapped = false;
    std::size_t section_start = 0; // the section's first interface in `interfaces`
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12) {
            capture.cut_short = true;
            break;
        }
        block_reader r(bytes, swapped);
        std::uint32_t type = r.u32(at);
        if (type == section_header_block) {
            const std::uint32_t magic = block_reader(bytes, false).u32(at + 8);
            if (magic != byte_order_magic && block_reader(bytes, true).u32(at + 8) != byte_order_magic) {
                capture.error = "not a pcapng capture: bad byte-order magic";
                return capture;
            }
            swapped = magic != byte_order_magic;
            // The reader is made anew before the length is read, since this section's order may
            // differ from the last one's.
            r = block_reader(bytes, swapped);
            section_start = capture.interfaces.size(); // a new section numbers its interfaces anew
        }
        const std::uint32_t length = r.u32(at + 4);
        // A length of at least 12 also guarantees that the walk moves forward; 0 would keep it at
        // the same block forever.
        if (length < 12 || length % 4 != 0) {
            capture.error = "bad block length " + std::to_string(length) + " at byte " + std::to_string(at);
            return capture;
        }
        if (length > bytes.size() - at) {
            capture.cut_short = true;
            break;
        }
        const std::size_t body = at + 8;
        // `end` is where the repeated length stands: a block of 32 bytes at 100 has its body from
        // 108 to 128.
        const std::size_t end = at + length - 4;
        if (r.u32(end) != length) {
            capture.error = "block lengths differ at byte " + std::to_string(at);
            return capture;
        }
        if (type == interface_description_block && end - body >= 8) {
            capture.interfaces.push_back(read_interface(r, bytes, body, end));
        } else if (type == enhanced_packet_block && end - body >= 20) {
            std::optional<pcapng_packet> p = read_packet(r, bytes, body, end, section_start, capture.interfaces.size());
            if (!p) {
                capture.error = "bad packet block at byte " + std::to_string(at);
                return capture;
            }
            capture.packets.push_back(std::move(*p));
        }
        at += length;
    }
    return capture;
}

pcapng_capture read_pcapng_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        pcapng_capture capture;
        capture.error = "cannot be read";
        return capture;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return read_pcapng(bytes);
}

} // namespace zt461k
