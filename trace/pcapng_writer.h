// A pcapng capture written as it goes: the section header first, then
// interface descriptions and packets, each block flushed as soon as it is
// written, so that a run that is killed leaves a readable capture up to its
// last block. Blocks are written little-endian, whatever the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace zt461k {

class pcapng_writer {
public:
    // Creates (truncating) `path` and writes the section header, naming
    // `application` as the writer; see ok() and open_error().
    pcapng_writer(const std::filesystem::path& path, std::string_view application);

    bool ok() const { return open_error_.empty(); }
    const std::string& open_error() const { return open_error_; }

    // Describes the next interface, numbered from 0 in the order described.
    std::uint32_t add_interface(std::uint16_t linktype, std::string_view name);

    // One Enhanced Packet Block on `interface`, with `comment` as its
    // opt_comment unless empty. Safe to call from several threads. It is
    // stamped with the time it is written, taken under the lock and never
    // before the block written last, so that the blocks' order is that of
    // their times, however the threads meet and even when the system clock
    // is set back.
    void packet(std::uint32_t interface, std::span<const std::uint8_t> data, std::string_view comment = {});

    // Why a block could not be written, from the first one that could not on;
    // empty while every block was.
    std::string write_error() const;

private:
    void write_block(std::uint32_t type, const std::string& body);

    mutable std::mutex mutex_;
    std::ofstream file_;
    std::string open_error_;
    std::string write_error_;
    std::uint32_t interfaces_ = 0;
    std::uint64_t last_time_us_ = 0;
};

} // namespace zt461k
