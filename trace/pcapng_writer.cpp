/*
 * Builds pcapng blocks as strings and hands them to a background_writer, which passes them to a
 * file or to the caller's sink. A block's body is put together first and then framed by put_block,
 * because the length stands in front of it. The constructors write the section header before
 * anything else can be added, and interfaces must be described before packets name them. Stamping
 * and appending happen under one lock, which keeps times and file order in step. If the file could
 * not be opened, out_ stays empty and packets are dropped.
 */
#include "pcapng_writer.h"

#include "file_descriptor.h"
#include "little_endian.h"
#include "pcapng_format.h"

#include <algorithm>
#include <chrono>

namespace zt461k {

namespace {

using namespace pcapng;

constexpr std::uint16_t opt_endofopt = 0;
constexpr std::uint16_t opt_comment = 1;
constexpr std::uint16_t if_name = 2;
constexpr std::uint16_t shb_userappl = 4;

// Pads by the length of the whole string, so it aligns a value only if the string began at a block
// or body start.
void pad(std::string& out)
{
    while (out.size() % 4 != 0)
        out.push_back('\0');
}

// The length field holds the size without padding: "events" is recorded as 6 and takes 8 bytes.
// The field has two bytes, so a value may be at most 65,535 long.
void put_option(std::string& out, std::uint16_t code, std::string_view value)
{
    append_le(out, code, 2);
    append_le(out, value.size(), 2);
    out.append(value);
    pad(out);
}

void end_options(std::string& out)
{
    append_le(out, opt_endofopt, 2);
    append_le(out, 0, 2);
}

// A whole block of `type` around `body`, appended to `out`.
void put_block(std::string& out, std::uint32_t type, const std::string& body)
{
    // The 12 bytes are the type and both lengths. A packet of 5 data bytes without a comment has a
    // body of 20 + 8, so its total is 40.
    const std::uint64_t total = 12 + body.size();
    append_le(out, type, 4);
    append_le(out, total, 4);
    out += body;
    append_le(out, total, 4);
}

} // namespace

pcapng_writer::pcapng_writer(const std::filesystem::path& path, std::string_view application)
{
    fd_ = open_regular_for_writing(path, open_error_);
    if (fd_ < 0)
        return;
    out_.emplace([fd = fd_](std::string_view bytes) { return write_all(fd, bytes); }, file_write_delay);
    start(application);
}

pcapng_writer::pcapng_writer(background_writer::sink write, std::string_view application)
{
    out_.emplace(std::move(write), file_write_delay);
    start(application);
}

pcapng_writer::~pcapng_writer()
{
    // Must come before close_fd, as the sink still writes to fd_ while the writer is being
    // destroyed.
    out_.reset(); // every block written first
    if (fd_ >= 0)
        close_fd(fd_);
}

void pcapng_writer::start(std::string_view application)
{
    std::string body;
    append_le(body, byte_order_magic, 4);
    append_le(body, 1, 2); // version 1.0
    append_le(body, 0, 2);
    append_le(body, ~std::uint64_t{0}, 8); // section length not given: written as it goes
    put_option(body, shb_userappl, application);
    end_options(body);
    std::string block;
    put_block(block, section_header_block, body);
    out_->append(block);
}

std::uint32_t pcapng_writer::add_interface(std::uint16_t linktype, std::string_view name)
{
    std::string body;
    append_le(body, linktype, 2);
    append_le(body, 0, 2); // reserved
    append_le(body, 0, 4); // no snapshot length
    put_option(body, if_name, name);
    end_options(body);
    std::string block;
    put_block(block, interface_description_block, body);
    // Appending and counting under one lock makes the returned number match the block's place
    // among the file's interface descriptions.
    const std::lock_guard lock(mutex_);
    if (out_)
        out_->append(block);
    return interfaces_++;
}

void pcapng_writer::add_packet(std::string& out, std::uint32_t interface, std::uint64_t us,
                               std::span<const std::uint8_t> data, std::string_view comment) const
{
    std::string body;
    append_le(body, interface, 4);
    append_le(body, us >> 32, 4);
    append_le(body, us & 0xFFFFFFFF, 4);
    // Captured and original length are the same, as the data is stored whole.
    append_le(body, data.size(), 4);
    append_le(body, data.size(), 4);
    body.append(reinterpret_cast<const char*>(data.data()), data.size());
    pad(body);
    if (!comment.empty()) {
        put_option(body, opt_comment, comment.substr(0, 0xFFFF));
        end_options(body);
    }
    put_block(out, enhanced_packet_block, body);
}

std::uint64_t pcapng_writer::stamp()
{
    // Microseconds since 1970, the resolution an interface has unless it says otherwise.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // If the clock goes back from 1000 to 900, the stamp stays at 1000 until the clock has passed
    // it. The caller must hold mutex_.
    last_time_us_ = std::max(now, last_time_us_);
    return last_time_us_;
}

void pcapng_writer::packet(std::uint32_t interface, std::span<const std::uint8_t> data, std::string_view comment)
{
    const std::lock_guard lock(mutex_);
    if (!out_)
        return;
    std::string block;
    add_packet(block, interface, stamp(), data, comment);
    out_->append(block);
}

void pcapng_writer::packets(std::uint32_t interface, std::span<const pcapng_packet_text> group)
{
    const std::lock_guard lock(mutex_);
    if (!out_)
        return;
    // One stamp and one append serve the whole group, so its packets share a time and no other
    // thread's block falls between them.
    const std::uint64_t us = stamp();
    std::string blocks;
    for (const pcapng_packet_text& p : group)
        add_packet(blocks, interface, us, p.data, p.comment);
    out_->append(blocks);
}

void pcapng_writer::flush()
{
    // Done without mutex_, so threads that record are not held up by this lock while the flush
    // waits.
    if (out_)
        out_->flush();
}

std::string pcapng_writer::write_error() const
{
    return out_ ? out_->error() : std::string();
}

} // namespace zt461k
