// Reading an image file from disk, with the reason when it cannot be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zt461k {

// The protocol's offsets are 32 bits wide: no image can be larger.
inline constexpr std::uint64_t OTA_IMAGE_MAX_SIZE = std::uint64_t{1} << 32;

struct image_read {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    std::string error; // why it could not be read, when !ok
};

// How the tool gets the bytes named by its image path; the file system
// unless a front end serves images of its own.
using image_reader = std::function<image_read(const std::filesystem::path&)>;

// Reads a regular file of at most OTA_IMAGE_MAX_SIZE bytes whole. Anything
// else (a directory, a FIFO, a device, a larger file) is refused before it is
// read, so that a wrong path can neither block the tool nor fill its memory.
image_read read_image_file(const std::filesystem::path& path);

} // namespace zt461k
