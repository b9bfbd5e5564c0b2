// The firmware image: the whole file, served to the bootloader block by block,
// and the header fields that name the product it is meant for.
#pragma once

#include "image_file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zt461k {

class line_writer;

struct ota_image {
    std::vector<std::uint8_t> ota_bin;
    std::uint16_t ota_file_pid = 0;
    std::uint16_t ota_file_vid = 0;
    std::string ota_file_version; // the 17 raw version bytes once loaded
    std::uint32_t ota_file_size = 0;
    std::uint32_t ota_file_checksum = 0;
    // Every header field was read: only such an image may be switched to or sent.
    bool loaded = false;
};

// Header offsets.
inline constexpr std::size_t OTA_FILE_PID_OFFSET = 25;
inline constexpr std::size_t OTA_FILE_VID_OFFSET = 27;
inline constexpr std::size_t OTA_FILE_VERSION_OFFSET = 31;
inline constexpr std::size_t OTA_FILE_VERSION_SIZE = 17;
inline constexpr std::size_t OTA_FILE_SIZE_OFFSET = 48;
inline constexpr std::size_t OTA_FILE_CHECKSUM_OFFSET = 56;

// Reads the file into `image` and prints the load line and the summary line.
// A failure is printed as one line, the fields taken before it keep their
// values and the others their defaults; the sequence goes on either way and
// `image.loaded` tells whether the image may be used. Returns `image.loaded`.
bool load_ota_image(ota_image& image, const std::filesystem::path& path, line_writer& out,
                    const image_reader& read = read_image_file);

// The same, for bytes already in memory (the file's whole content).
bool parse_ota_image(ota_image& image, std::vector<std::uint8_t> bytes, line_writer& out);

// The version bytes one character per byte, as the summary line shows them:
// the zero bytes that pad the text are dropped and other bytes outside
// printable ASCII are shown as '.'.
std::string printable_version(const std::string& raw);

// "Pid=0x2f3 Vid=0x145f Version=... Size=... Checksum=..."
std::string summary_line(const ota_image& image);

// Appends 0xFF bytes up to a whole number of 256-byte blocks.
void pad_ota_image(ota_image& image);

} // namespace zt461k
