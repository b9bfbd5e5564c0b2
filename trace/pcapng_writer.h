// A pcapng capture written as it goes: the section header first, then
// interface descriptions and packets. Each block is made at once and handed
// to a thread of the writer's own, which has it on disk within
// file_write_delay, so that a run that is killed leaves a readable capture up
// to its last whole block, and a slow disk never holds up the thread that
// records. Blocks are written little-endian, whatever the host.
#pragma once

#include "background_writer.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt461k {

// One packet of a group written together.
struct pcapng_packet_text {
    std::vector<std::uint8_t> data;
    std::string comment; // its opt_comment unless empty; at most 65,535 bytes
};

class pcapng_writer {
public:
    // Creates (truncating) `path`, a regular file and neither standard output
    // nor standard error, and writes the section header, naming
    // `application` as the writer; see ok() and open_error().
    pcapng_writer(const std::filesystem::path& path, std::string_view application);
    // The same onto `write` in place of a file.
    pcapng_writer(background_writer::sink write, std::string_view application);
    // Writes every block that is left.
    ~pcapng_writer();
    pcapng_writer(const pcapng_writer&) = delete;
    pcapng_writer& operator=(const pcapng_writer&) = delete;

    bool ok() const { return open_error_.empty(); }
    const std::string& open_error() const { return open_error_; }

    // Describes the next interface, numbered from 0 in the order described.
    std::uint32_t add_interface(std::uint16_t linktype, std::string_view name);

    // One Enhanced Packet Block on `interface`, with `comment` as its
    // opt_comment unless empty (at most 65,535 bytes). Safe to call from
    // several threads. It is stamped with the time it is made, taken under
    // the lock and never before the block made last, so that the blocks'
    // order is that of their times, however the threads meet and even when
    // the system clock is set back.
    void packet(std::uint32_t interface, std::span<const std::uint8_t> data, std::string_view comment = {});
    // Several, one after another with nothing between them.
    void packets(std::uint32_t interface, std::span<const pcapng_packet_text> group);

    // Waits until every block made so far is written, or could not be.
    void flush();

    // Why a block could not be written, from the first one that could not on;
    // empty while every block was.
    std::string write_error() const;

private:
    void start(std::string_view application);
    // The next block's time, under the lock.
    std::uint64_t stamp();
    void add_packet(std::string& out, std::uint32_t interface, std::uint64_t us, std::span<const std::uint8_t> data,
                    std::string_view comment) const;

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string open_error_;
    std::optional<background_writer> out_;
    std::uint32_t interfaces_ = 0;
    std::uint64_t last_time_us_ = 0;
};

} // namespace zt461k
