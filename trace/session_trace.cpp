/*
 * Records a session as a pcapng capture with two interfaces, one for HID reports shaped as USB
 * packets and one for text events. report and event build their payloads here and leave times,
 * order and writing to writer_. Text too long for one packet comment is split into pieces marked
 * "[number/count] ", which read_event_piece takes apart again. The session's own mutex guards only
 * the device table and the request counter; writer_ does its own locking.
 */
#include "session_trace.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace zt461k {

namespace {

// An exported PDU: its tags (type and length big-endian), then the payload.
constexpr std::uint16_t exp_pdu_tag_end_of_opt = 0;
constexpr std::uint16_t exp_pdu_tag_dissector_name = 12;
constexpr std::string_view text_dissector = "data-text-lines";

void put_be16(std::vector<std::uint8_t>& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::vector<std::uint8_t> text_pdu(std::string_view text)
{
    // The 15 characters of the dissector name become 16. The text "hi" thus makes a PDU of 8 + 16
    // + 2 + 1 = 27 bytes, with both tag headers and the newline.
    const std::size_t padded = (text_dissector.size() + 3) / 4 * 4; // a tag's value fills whole words
    std::vector<std::uint8_t> out;
    out.reserve(8 + padded + text.size() + 1);
    put_be16(out, exp_pdu_tag_dissector_name);
    put_be16(out, padded);
    for (std::size_t i = 0; i < padded; ++i)
        out.push_back(i < text_dissector.size() ? static_cast<std::uint8_t>(text_dissector[i]) : 0);
    put_be16(out, exp_pdu_tag_end_of_opt);
    put_be16(out, 0);
    for (const char c : text)
        out.push_back(static_cast<std::uint8_t>(c));
    out.push_back('\n');
    return out;
}

// Accepts only what std::to_string gives for a positive number: the digits must fill the text, and
// a leading 0 is refused, which rules out zero too.
bool read_count(std::string_view text, std::size_t& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty() && text[0] != '0';
}

// Where a piece of at most `most` bytes of `text` from `at` ends: never
// inside a UTF-8 character, which no reader could show.
std::size_t piece_end(std::string_view text, std::size_t at, std::size_t most)
{
    // Tries at most four ends, `hard` and the three before it, as a UTF-8 character has no more
    // than four bytes. If `hard` falls on the third byte of a character, the piece ends two bytes
    // earlier, before its first byte.
    const std::size_t hard = std::min(text.size(), at + most);
    for (std::size_t end = hard; end > at && end + 3 >= hard; --end)
        if (end == text.size() || (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80)
            return end;
    // Reached when no character starts nearby, as in text that is not UTF-8; cutting here still
    // moves the split forward.
    return hard;
}

} // namespace

std::optional<event_piece> read_event_piece(std::string_view comment)
{
    if (!comment.starts_with('['))
        return std::nullopt;
    const std::size_t slash = comment.find('/');
    const std::size_t close = comment.find("] ");
    event_piece piece;
    // For "[2/3] abc" the slash is at 2 and the bracket at 4, giving number 2, count 3 and the
    // text from 6. Any other shape, or a number above the count, is not a piece.
    if (slash == std::string_view::npos || close == std::string_view::npos || slash > close ||
        !read_count(comment.substr(1, slash - 1), piece.number) ||
        !read_count(comment.substr(slash + 1, close - slash - 1), piece.count) || piece.number > piece.count)
        return std::nullopt;
    piece.text = comment.substr(close + 2);
    return piece;
}

session_trace::session_trace(const std::filesystem::path& path, std::string_view application)
    : writer_(path, application)
{
    describe_interfaces();
}

session_trace::session_trace(background_writer::sink write, std::string_view application)
    : writer_(std::move(write), application)
{
    describe_interfaces();
}

void session_trace::describe_interfaces()
{
    if (!writer_.ok())
        return;
    // The order fixes the numbers, 0 for reports and 1 for events, and must agree with the
    // constants that report and event pass on.
    writer_.add_interface(linktype_usbpcap, "HID reports");
    writer_.add_interface(static_cast<std::uint16_t>(linktype_wireshark_upper_pdu), "events");
}

std::uint16_t session_trace::device_of(const hid_interface_info& info)
{
    const std::lock_guard lock(mutex_);
    // Without a location, the path stands for the place.
    auto key = std::make_tuple(info.location.empty() ? info.path : info.location, info.vendor_id, info.product_id);
    // Numbers start at 1 and are kept: the same place with the same IDs gets its old number again,
    // while other IDs at that place get a new one.
    const auto [it, added] = devices_.try_emplace(std::move(key), static_cast<std::uint16_t>(devices_.size() + 1));
    return it->second;
}

void session_trace::report(std::uint16_t device, int interface_number, usb_direction direction,
                           std::span<const std::uint8_t> report)
{
    usbpcap_record r;
    {
        const std::lock_guard lock(mutex_);
        r.irp_id = next_irp_++;
    }
    r.direction = direction;
    r.device = device;
    // Interface 2 becomes endpoint 3, or 0x83 for input. An unknown, negative interface counts as
    // 0 and so gets endpoint 1.
    const auto number = static_cast<std::uint8_t>(((interface_number < 0 ? 0 : interface_number) + 1) & 0x0F);
    r.endpoint = direction == usb_direction::in ? static_cast<std::uint8_t>(0x80 | number) : number;
    r.data.assign(report.begin(), report.end());
    writer_.packet(trace_usb_interface, usbpcap_packet(r));
}

void session_trace::event(std::string_view text)
{
    // 0xFFFF is the largest length a comment option can record.
    if (text.size() <= 0xFFFF) {
        writer_.packet(trace_event_interface, text_pdu(text), text);
        return;
    }
    std::vector<std::string_view> pieces;
    // The text is cut up before anything is written, because every prefix names the total count.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = piece_end(text, at, event_piece_bytes);
        pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    std::vector<pcapng_packet_text> group;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string piece = "[";
        piece += std::to_string(i + 1);
        piece += '/';
        piece += std::to_string(pieces.size());
        piece += "] ";
        piece += pieces[i];
        // Braced initialisers are evaluated from left to right, so text_pdu reads the piece before
        // it is moved away.
        group.push_back({text_pdu(piece), std::move(piece)});
    }
    writer_.packets(trace_event_interface, group);
}

} // namespace zt461k
