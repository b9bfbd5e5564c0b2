#include "pcapng_writer.h"

#include "pcapng_format.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zt461k {

namespace {

using namespace pcapng;

constexpr std::uint16_t opt_endofopt = 0;
constexpr std::uint16_t opt_comment = 1;
constexpr std::uint16_t if_name = 2;
constexpr std::uint16_t shb_userappl = 4;

void put(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

void pad(std::string& out)
{
    while (out.size() % 4 != 0)
        out.push_back('\0');
}

void put_option(std::string& out, std::uint16_t code, std::string_view value)
{
    put(out, code, 2);
    put(out, value.size(), 2);
    out.append(value);
    pad(out);
}

void end_options(std::string& out)
{
    put(out, opt_endofopt, 2);
    put(out, 0, 2);
}

} // namespace

pcapng_writer::pcapng_writer(const std::filesystem::path& path, std::string_view application)
{
    file_.open(path, std::ios::binary | std::ios::trunc);
    if (!file_) {
        open_error_ = errno != 0 ? std::strerror(errno) : "cannot be created";
        return;
    }
    std::string body;
    put(body, byte_order_magic, 4);
    put(body, 1, 2); // version 1.0
    put(body, 0, 2);
    put(body, ~std::uint64_t{0}, 8); // section length not given: written as it goes
    put_option(body, shb_userappl, application);
    end_options(body);
    write_block(section_header_block, body);
    if (!write_error_.empty())
        open_error_ = write_error_;
}

std::uint32_t pcapng_writer::add_interface(std::uint16_t linktype, std::string_view name)
{
    std::string body;
    put(body, linktype, 2);
    put(body, 0, 2); // reserved
    put(body, 0, 4); // no snapshot length
    put_option(body, if_name, name);
    end_options(body);
    const std::lock_guard lock(mutex_);
    write_block(interface_description_block, body);
    return interfaces_++;
}

void pcapng_writer::packet(std::uint32_t interface, std::span<const std::uint8_t> data, std::string_view comment)
{
    const std::lock_guard lock(mutex_);
    // Microseconds since 1970, the resolution an interface has unless it says otherwise.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    last_time_us_ = std::max(now, last_time_us_);
    const std::uint64_t us = last_time_us_;
    std::string body;
    put(body, interface, 4);
    put(body, us >> 32, 4);
    put(body, us & 0xFFFFFFFF, 4);
    put(body, data.size(), 4);
    put(body, data.size(), 4);
    body.append(reinterpret_cast<const char*>(data.data()), data.size());
    pad(body);
    if (!comment.empty()) {
        put_option(body, opt_comment, comment);
        end_options(body);
    }
    write_block(enhanced_packet_block, body);
}

std::string pcapng_writer::write_error() const
{
    const std::lock_guard lock(mutex_);
    return write_error_;
}

void pcapng_writer::write_block(std::uint32_t type, const std::string& body)
{
    if (!write_error_.empty() || !file_.is_open())
        return;
    const std::uint64_t total = 12 + body.size();
    std::string block;
    put(block, type, 4);
    put(block, total, 4);
    block += body;
    put(block, total, 4);
    errno = 0;
    file_.write(block.data(), static_cast<std::streamsize>(block.size()));
    file_.flush();
    if (!file_)
        write_error_ = errno != 0 ? std::strerror(errno) : "write failed";
}

} // namespace zt461k
